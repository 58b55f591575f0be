// Numbered properties of a FILE, its fields, memos and keys, and the controls of its trace.
//
// A program reads and sets properties through SETPROP, GETPROP and GETKEYPROP. The argument of a
// file property selects the object: 0 the file itself, n > 0 the n-th declared field, -m the
// m-th declared memo; a key property's argument is a component number. Values are text: a truth
// value is "1" or no text, a number its decimal text. Every text that arrives from the program is
// copied and terminated before it is read, so a value without a NUL is read over its length only.
// Each procedure answers whether it knew the property; the handlers give 80 for one it did not.
#ifndef XB_DRIVER_PROP_H_
#define XB_DRIVER_PROP_H_

#include <cstdint>

#include "driver/driver_api.h"

// Property numbers (of the file unless the comment says otherwise; kPropRemoteName, the remote
// hook, is the dispatcher's).
constexpr int32_t kPropCurrentKey = 29440;
constexpr int32_t kPropLogoutNumber = 29441;
constexpr int32_t kPropTraceLine = 29442;
constexpr int32_t kPropTraceLog = 29443;
constexpr int32_t kPropWatchNext = 29444;
constexpr int32_t kPropHoldNext = 29445;
constexpr int32_t kPropKeyKept = 29446;     // read: the runtime keeps its key
constexpr int32_t kPropBuildQuery = 29446;  // set: the one-shot build query
constexpr int32_t kPropKeptValue = 29447;
constexpr int32_t kPropDriverName = 29453;
constexpr int32_t kPropCapability24 = 29454;
constexpr int32_t kPropKeyCount = 29455;
constexpr int32_t kPropBinaryMemos = 29456;
constexpr int32_t kPropTextMemos = 29457;
constexpr int32_t kPropFieldCount = 29458;  // a field's: its member count
constexpr int32_t kPropAttribute0 = 29459;
constexpr int32_t kPropDriverString = 29460;
constexpr int32_t kPropOwner = 29461;
constexpr int32_t kPropName = 29462;        // file, field, memo and key
constexpr int32_t kPropSecondName = 29463;  // file, field, memo and key
constexpr int32_t kPropOem = 29464;
constexpr int32_t kPropAttribute2 = 29465;
constexpr int32_t kPropKeyComponents = 29466;
constexpr int32_t kPropKeyDuplicates = 29467;
constexpr int32_t kPropKeyBit1 = 29468;
constexpr int32_t kPropKeyBit2 = 29469;
constexpr int32_t kPropKeyBit4 = 29470;
constexpr int32_t kPropComponentField = 29471;
constexpr int32_t kPropComponentDescending = 29472;
constexpr int32_t kPropMemoBinary = 29473;
constexpr int32_t kPropElements = 29475;
constexpr int32_t kPropGroupFirst = 29476;
constexpr int32_t kPropKeyRuntimeWord = 29478;
constexpr int32_t kPropTraceDetail1 = 29481;
constexpr int32_t kPropCapability22 = 29508;
constexpr int32_t kPropBytes = 29511;
constexpr int32_t kPropInFirstList = 29512;
constexpr int32_t kPropInSecondList = 29513;
constexpr int32_t kPropRecordArea = 29515;
constexpr int32_t kPropTraceDetail2 = 29518;
constexpr int32_t kPropReactivate = 29522;
constexpr int32_t kPropPicture = 29523;
constexpr int32_t kPropMemoBuffer = 31744;
constexpr int32_t kPropTypeName = 31745;
constexpr int32_t kPropKeyObject = 31851;  // of a field number: the key of that number
constexpr int32_t kPropAttribute3 = 31893;
constexpr int32_t kPropElementSize = 31929;
constexpr int32_t kPropBuffer = 31935;  // the record buffer, or a memo's
constexpr int32_t kPropCreate = 31942;
constexpr int32_t kPropBlobRef = 31945;

// The number in a property text, or false when the text is not a number of 32 bits.
bool prop_Number(const char* text, int32_t length, int32_t* number);

// Reads a property; *value and *length receive the text (valid until the next request on the
// file), *rc a result code (0 unless the property gives one).
bool prop_GetFile(Drv_FCB* fcb, int32_t property, int32_t argument, const Drv_Registration* reg,
                  const char** value, int32_t* length, int32_t* rc);
// Sets a property from value (length bytes, terminated by the caller).
bool prop_SetFile(Drv_FCB* fcb, int32_t property, int32_t argument, const char* value,
                  int32_t length, int32_t* rc);
bool prop_GetKey(Drv_KCB* key, int32_t property, int32_t component, const char** value,
                 int32_t* length, int32_t* rc);

// The handlers of SETPROP (the properties other than the remote hook), GETPROP and GETKEYPROP.
int32_t drv_SetPropHandler(Drv_Call* call);
int32_t drv_GetPropHandler(Drv_Call* call);
int32_t drv_GetKeyPropHandler(Drv_Call* call);

#endif  // XB_DRIVER_PROP_H_
