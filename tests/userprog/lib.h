// Output and memory routines of the freestanding test programs.
#pragma once
#include <stdint.h>
#include <stddef.h>

int sys_write(int fd, const void *buf, size_t len);
int sys_write_thumb(int fd, const void *buf, size_t len);
int sys_write_thumb_r12(int fd, const void *buf, size_t len);
int sys_getpid(void);
void sys_exit(int code) __attribute__((noreturn));

void out_str(const char *s);
void out_hex(uint32_t v);	// 8 digits and a space
void out_nl(void);
void out_flush(void);

void *memcpy(void *d, const void *s, size_t n);
void *memset(void *d, int c, size_t n);
