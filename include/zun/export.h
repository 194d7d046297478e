/* Marks what libzun.so exports. Everything else in the library is hidden. */
#ifndef ZUN_EXPORT_H_
#define ZUN_EXPORT_H_

#define ZUN_EXPORT __attribute__((visibility("default")))

#endif /* ZUN_EXPORT_H_ */
