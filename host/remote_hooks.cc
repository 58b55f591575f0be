// The entry points through which a file can be served by another driver in the process. The
// runtime exports them as data; they stay null unless such a driver (or a test) installs them.
#include "host/zr_services.h"

extern "C" {
ZrFindRemoteDriver FindRemoteDriver = nullptr;
ZrFindRemoteFile FindRemoteFile = nullptr;
ZrCallRemoteFile CallRemoteFile = nullptr;
ZrDestroyRemoteFile DestroyRemoteFile = nullptr;
}  // extern "C"
