#ifndef _SYS_FIRMLOAD_H_
#define _SYS_FIRMLOAD_H_

// Firmware images for drivers, read from files found along hw.firmware.path.

#include "sys/types.h"

struct firmware_handle;
typedef struct firmware_handle *firmware_handle_t;

int	firmware_open(const char *, const char *, firmware_handle_t *);
int	firmware_close(firmware_handle_t);
uint64_t firmware_get_size(firmware_handle_t);
int	firmware_read(firmware_handle_t, uint64_t, void *, size_t);
void	*firmware_malloc(size_t);
void	firmware_free(void *, size_t);

// The search list: directories separated by ":".
enum : size_t { FIRMWARE_PATHS_SIZE = 1025 };
extern char firmware_paths[FIRMWARE_PATHS_SIZE];

#endif
