#ifndef _SYS_SYSTM_H_
#define _SYS_SYSTM_H_

// What every kernel file may call: messages, panic and assertions, the
// kernel library's string routines, and the moves between the kernel and
// user space.

#include "sys/types.h"
#include "lib/libkern/libkern.h"

extern const char *panicstr;	// set while a panic is under way
extern int cold;		// nonzero until clocks run
extern int boothowto;

void	printf(const char *, ...) __printflike(1, 2);
void	printf_nolog(const char *, ...) __printflike(1, 2);
int	snprintf(char *, size_t, const char *, ...) __printflike(3, 4);
int	vsnprintf(char *, size_t, const char *, va_list) __printflike(3, 0);
void	vprintf(const char *, va_list) __printflike(1, 0);
// Flags: 0x1 no collapse of equal lines, 0x2 no offset column, 0x4 no characters.
void	hexdump(const void *, size_t, int, int, int);
[[noreturn]] void panic(const char *, ...) __printflike(1, 2);
[[noreturn]] void vpanic(const char *, va_list) __printflike(1, 0);
void	kern_assert(const char *, ...) __printflike(1, 2);

void	aprint_normal(const char *, ...) __printflike(1, 2);
void	aprint_verbose(const char *, ...) __printflike(1, 2);
void	aprint_debug(const char *, ...) __printflike(1, 2);
void	aprint_naive(const char *, ...) __printflike(1, 2);
void	aprint_error(const char *, ...) __printflike(1, 2);
int	aprint_get_error_count(void);

int	sprintf(char *, const char *, ...) __printflike(2, 3);
int	vsprintf(char *, const char *, va_list) __printflike(2, 0);
void	printf_tolog(const char *, ...) __printflike(1, 2);
void	log(int, const char *, ...) __printflike(2, 3);
void	vlog(int, const char *, va_list) __printflike(2, 0);
void	addlog(const char *, ...) __printflike(1, 2);
void	logpri(int);
void	tablefull(const char *, const char *);
void	twiddle(void);

extern int doing_shutdown;	// a panic or the reboot path is under way
extern int dumponpanic;		// take a crash dump on panic
extern struct cpu_info *volatile paniccpu;	// the CPU that panicked first
void	delay(unsigned int);		// the board's busy wait, in microseconds

// Machine-dependent reboot: howto is a set of RB_ flags (sys/reboot.h).
[[noreturn]] void cpu_reboot(int howto, char *bootstr);

void	consinit(void);
// Runs the start-up routines the image holds (sys/initstep.h), in order.
void	kernel_main(void);
#include "sys/initstep.h"

// Moving data between the kernel and user space; each port implements
// them. User addresses are never dereferenced. Results are 0 or an error
// number (EFAULT for an address that cannot be accessed); the fetch
// routines return -1 instead, the store routines -1 on failure.
int	copyin(const void *uaddr, void *kaddr, size_t len);
int	copyout(const void *kaddr, void *uaddr, size_t len);
int	kcopy(const void *src, void *dst, size_t len);
int	copystr(const void *kfaddr, void *kdaddr, size_t len, size_t *done);
int	copyinstr(const void *uaddr, void *kaddr, size_t len, size_t *done);
int	copyoutstr(const void *kaddr, void *uaddr, size_t len, size_t *done);

long	fuword(const void *uaddr);
int	fusword(const void *uaddr);
int	fubyte(const void *uaddr);
int	fuswintr(const void *uaddr);
int	suword(void *uaddr, long value);
int	susword(void *uaddr, short value);
int	subyte(void *uaddr, int value);
int	suswintr(void *uaddr, short value);

int	ucas_32(volatile uint32_t *uaddr, uint32_t old, uint32_t nv, uint32_t *ret);
int	ucas_int(volatile u_int *uaddr, u_int old, u_int nv, u_int *ret);
int	ucas_ptr(volatile void *uaddr, void *old, void *nv, void **ret);

// Assertions: present in configurations built with kernel assertions
// (DIAGNOSTIC: the test builds), absent from the others (the kernel
// images), where the expression is not evaluated.
#ifdef DIAGNOSTIC
#define KASSERTMSG(e, msg, ...)                                              \
	(__predict_true(e) ? (void)0 :                                       \
	    kern_assert("kernel %sassertion \"%s\" failed: file \"%s\", line %d " msg, \
		"", #e, __FILE__, __LINE__, ##__VA_ARGS__))
#define KASSERT(e)                                                           \
	(__predict_true(e) ? (void)0 :                                       \
	    kern_assert("kernel %sassertion \"%s\" failed: file \"%s\", line %d ", \
		"", #e, __FILE__, __LINE__))
#define KDASSERT(e)                                                          \
	(__predict_true(e) ? (void)0 :                                       \
	    kern_assert("kernel %sassertion \"%s\" failed: file \"%s\", line %d ", \
		"diagnostic ", #e, __FILE__, __LINE__))
#else
#define KASSERTMSG(e, msg, ...)	((void)sizeof(!(e)))
#define KASSERT(e)		((void)sizeof(!(e)))
#define KDASSERT(e)		((void)sizeof(!(e)))
#endif
#define CTASSERT(e) static_assert(e, #e)

#endif
