// The export mark of the runtime library's symbols, which drivers and programs link against.
#ifndef XB_HOST_ZR_EXPORT_H_
#define XB_HOST_ZR_EXPORT_H_

#if defined(_WIN32)
#if defined(zrhost_EXPORTS)
#define ZR_EXPORT __declspec(dllexport)
#else
#define ZR_EXPORT __declspec(dllimport)
#endif
#else
#define ZR_EXPORT __attribute__((visibility("default")))
#endif

#endif  // XB_HOST_ZR_EXPORT_H_
