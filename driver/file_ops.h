// The file set's operations below the dispatcher: the per-key index helpers, the driver string
// switches, and the open, create and close handlers with the record count the demonstration uses.
//
// A declared FILE is a data file, one index file per declared key that is not a dynamic index,
// and one memo file when the record declares memos. Every handler leaves nothing open when it
// fails: the engine handles of the set, their OS files and locks go with the failure.
#ifndef XB_DRIVER_FILE_OPS_H_
#define XB_DRIVER_FILE_OPS_H_

#include <cstdint>

#include "driver/driver_api.h"
#include "platform/platform.h"

// Per-key index helpers; each works on the index layer's members of one Drv_KCB.
int32_t idx_ParseKeyName(Drv_FCB* fcb, Drv_KCB* key);  // 0 or -207; sets index_file to the name
int32_t idx_NameFromLabel(Drv_KCB* key);               // index_file from the label after ':'
int32_t idx_MakePath(Drv_FCB* fcb, Drv_KCB* key, const char* default_ext);
// The index file name as it will be opened: the NAME attribute's file part, else the label,
// placed in the data file's directory with ".NDX" when it has no extension.
int32_t idx_FormName(Drv_FCB* fcb, Drv_KCB* key);
int32_t idx_OpenKey(Drv_FCB* fcb, Drv_KCB* key);
int32_t idx_CreateKey(Drv_FCB* fcb, Drv_KCB* key);
int32_t idx_CloseKey(Drv_FCB* fcb, Drv_KCB* key);  // a dynamic index's file is deleted
int32_t idx_CloseHandle(Drv_KCB* key);             // the index closed, its file kept
void idx_ReleaseKey(Drv_KCB* key);
bool idx_IsDynamic(const Drv_KCB* key);  // declared without components: no file until built
// Whether two keys' index file names clash: one file (the whole names alike without regard to
// case), or, with eight, base names that agree in their first 8 characters (dBase programs see
// only 8). idx_ReportNameClash shows the message of such keys and gives 38.
bool idx_NamesClash(const char* a, const char* b, bool eight);
int32_t idx_ReportNameClash();
// The collation of the file's character keys (its OEM attribute), which each of its indexes keeps;
// idx_ApplyCollation gives it to every open index of the file again after the attribute changed.
uint8_t idx_Collation(const Drv_FCB* fcb);
void idx_ApplyCollation(Drv_FCB* fcb);

// The driver string switches (BUFFERS, DELETED, EXTERRORS, IGNORESTATUS, OMNIS, RECOVER,
// ZEROY2K). command is upper-cased in place; *out receives the read-back text.
int32_t drv_Switch(Drv_FCB* fcb, char* command, char** out, int32_t* out_length);
void drv_ApplyDriverString(Drv_FCB* fcb);
constexpr int32_t kDrvMaxBuffers = 255;  // BUFFERS is kept within 0 .. this

// The file set.
int32_t drv_CheckDataName(Drv_FCB* fcb);  // the full name through the name check, with ".DBF"
int32_t drv_OpenDataFile(Drv_FCB* fcb, int32_t access_mode);  // xBase code or 0
uint32_t drv_OpenFlags(const Drv_FCB* fcb, int32_t access_mode);
// The mode an index of the open set is opened with (the format selector removed).
uint32_t drv_IndexOpenFlags(const Drv_FCB* fcb);
int32_t drv_CloseFiles(Drv_FCB* fcb);  // memo, indexes, data; the first failure, untranslated
// Work that remakes the open set's files needs them writable and this FILE's alone: 0, 5 when it
// is open read only, 63 when shared.
int32_t drv_NeedSetAlone(const Drv_FCB* fcb);

// Handlers of the operation table.
int32_t drv_OpenHandler(Drv_Call* call);
int32_t drv_CreateHandler(Drv_Call* call);
int32_t drv_CloseHandler(Drv_Call* call);
int32_t drv_SendHandler(Drv_Call* call);
int32_t drv_RecordsHandler(Drv_Call* call);
// Maintenance of the set as a whole.
const char* drv_LastComponent(const char* name);  // after the last '\\', '/' or ':'
bool drv_SameName(const char* a, const char* b);  // alike without regard to case; null is none
// Rebuilds the index of every maintained key of the open set or, with every set, of each key
// that has an index (a pack changes the record numbers all of them hold); untranslated.
int32_t drv_RebuildIndexes(Drv_FCB* fcb, bool every);
// A closed set is opened for a maintenance operation: the data file exclusively, the declared
// record matched against it; *opened says the work must close it again, which drv_EndWork does
// before it translates the work's result.
int32_t drv_OpenForWork(Drv_FCB* fcb, bool* opened);
int32_t drv_EndWork(Drv_FCB* fcb, bool opened, int32_t rc);
// Gets a key's index description ready (its name formed): the existing index checked against the
// declaration, or, where there is none, the description a new index takes.
int32_t drv_DescribeKey(Drv_FCB* fcb, Drv_KCB* key);
// The temporary name a rebuild of the index writes: its name with the extension of its last
// component replaced by ".$$$" (".$01" .. ".$99" when that is taken), claimed by an exclusive
// create when claim is set, else only free. Null when none is, or memory runs out.
char* drv_IndexTempName(const char* index, bool claim);
// Deletes the data, index and memo files of a closed set; the first failure.
int32_t drv_RemoveFiles(Drv_FCB* fcb);
// The memo file's form as this driver creates it.
constexpr int32_t kDrvMemoBlockFactor = 1;
constexpr int32_t kDrvMemoSelector = 1;
// The journal a pack keeps beside the data file while it runs, held open unshared (the protocol:
// file_pack_journal.cc); the recovery, at OPEN and at PACK, of one that a dead pack left.
int32_t drv_PackJournalBegin(Drv_FCB* fcb, PlatHandle* held);  // xBase code or 0
void drv_PackJournalEnd(Drv_FCB* fcb, PlatHandle held);
void drv_PackRecover(Drv_FCB* fcb);
int32_t drv_PackHandler(Drv_Call* call);
int32_t drv_EmptyHandler(Drv_Call* call);
int32_t drv_BuildHandler(Drv_Call* call);
int32_t drv_BuildKeyHandler(Drv_Call* call);
int32_t drv_BuildIndexHandler(Drv_Call* call);
int32_t drv_RemoveHandler(Drv_Call* call);
int32_t drv_CopyHandler(Drv_Call* call);
int32_t drv_RenameHandler(Drv_Call* call);

#endif  // XB_DRIVER_FILE_OPS_H_
