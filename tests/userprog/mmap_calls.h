// The mapping and file calls of mmap_asm.S: r0 is the result, and the
// error flag of the last call is in sys_err (the result is then the error).
#ifndef _TESTS_USERPROG_MMAP_CALLS_H_
#define _TESTS_USERPROG_MMAP_CALLS_H_

#include <stdint.h>

extern uint32_t sys_err;

uint32_t m_mmap(uint32_t addr, uint32_t len, uint32_t prot, uint32_t flags,
    uint32_t fd, uint32_t pad, uint32_t pos_lo, uint32_t pos_hi);
uint32_t m_munmap(uint32_t addr, uint32_t len);
uint32_t f_open(const char *path, uint32_t flags, uint32_t mode);
uint32_t f_close(uint32_t fd);
uint32_t f_read(uint32_t fd, void *buf, uint32_t len);
uint32_t f_write(uint32_t fd, const void *buf, uint32_t len);
uint32_t f_lseek(uint32_t fd, uint32_t pad, uint32_t lo, uint32_t hi, uint32_t whence);

#endif
