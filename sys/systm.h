#ifndef _SYS_SYSTM_H_
#define _SYS_SYSTM_H_

// What every kernel file may call: messages, panic and assertions, and the
// kernel library's string routines.

#include <sys/types.h>
#include <lib/libkern/libkern.h>

extern const char *panicstr;	// set while a panic is under way
extern int cold;		// nonzero until clocks run
extern int boothowto;

void	printf(const char *, ...) __printflike(1, 2);
void	printf_nolog(const char *, ...) __printflike(1, 2);
int	snprintf(char *, size_t, const char *, ...) __printflike(3, 4);
int	vsnprintf(char *, size_t, const char *, va_list) __printflike(3, 0);
void	vprintf(const char *, va_list) __printflike(1, 0);
[[noreturn]] void panic(const char *, ...) __printflike(1, 2);
[[noreturn]] void vpanic(const char *, va_list) __printflike(1, 0);
void	kern_assert(const char *, ...) __printflike(1, 2);

void	aprint_normal(const char *, ...) __printflike(1, 2);
void	aprint_verbose(const char *, ...) __printflike(1, 2);
void	aprint_debug(const char *, ...) __printflike(1, 2);
void	aprint_naive(const char *, ...) __printflike(1, 2);
void	aprint_error(const char *, ...) __printflike(1, 2);

// Assertions: KASSERT is present in every configuration built with kernel
// assertions (all of ours), KDASSERT only in diagnostic builds.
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
#define CTASSERT(e) static_assert(e, #e)

#endif
