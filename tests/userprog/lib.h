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
void out_dec(int v);		// signed decimal
void out_nl(void);
void out_flush(void);

void *memcpy(void *d, const void *s, size_t n);
void *memset(void *d, int c, size_t n);

// Zorvex convention: SWI 0xA00000 + number; carry set means r0 is an error.
#define SYSCALL3(name, num)						\
static int								\
name(uint32_t a, uint32_t b, uint32_t c)				\
{									\
	register uint32_t r0 __asm__("r0") = a;				\
	register uint32_t r1 __asm__("r1") = b;				\
	register uint32_t r2 __asm__("r2") = c;				\
	uint32_t err;							\
	__asm__ volatile("swi %[n]\n\tmovcs %[e], #1\n\tmovcc %[e], #0"	\
	    : "+r"(r0), "+r"(r1), "+r"(r2), [e] "=r"(err)		\
	    : [n] "i"(0xa00000 + (num))					\
	    : "r3", "r12", "lr", "memory", "cc");			\
	return err ? -(int)r0 : (int)r0;				\
}
