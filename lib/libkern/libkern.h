#ifndef _LIB_LIBKERN_LIBKERN_H_
#define _LIB_LIBKERN_LIBKERN_H_

#include "sys/types.h"

// Memory and string routines. They keep C linkage: the compiler itself emits
// calls to memcpy, memmove, memset and memcmp, and those must land here.
extern "C" {
void	*memcpy(void *, const void *, size_t);
void	*memmove(void *, const void *, size_t);
void	*memset(void *, int, size_t);
int	 memcmp(const void *, const void *, size_t);
void	*memchr(const void *, int, size_t);
size_t	 strlen(const char *);
size_t	 strnlen(const char *, size_t);
int	 strcmp(const char *, const char *);
int	 strncmp(const char *, const char *, size_t);
int	 strcasecmp(const char *, const char *);
int	 strncasecmp(const char *, const char *, size_t);
char	*strcpy(char *, const char *);
char	*strncpy(char *, const char *, size_t);
char	*strcat(char *, const char *);
size_t	 strlcpy(char *, const char *, size_t);
size_t	 strlcat(char *, const char *, size_t);
char	*strchr(const char *, int);
char	*strrchr(const char *, int);
char	*strstr(const char *, const char *);
char	*strsep(char **, const char *);
size_t	 strspn(const char *, const char *);
size_t	 strcspn(const char *, const char *);
}

inline void bcopy(const void *s, void *d, size_t n) { memmove(d, s, n); }
inline void bzero(void *d, size_t n) { memset(d, 0, n); }
inline int bcmp(const void *a, const void *b, size_t n) { return memcmp(a, b, n); }
inline char *index(const char *s, int c) { return strchr(s, c); }
inline char *rindex(const char *s, int c) { return strrchr(s, c); }

inline int imax(int a, int b) { return a > b ? a : b; }
inline int imin(int a, int b) { return a < b ? a : b; }
inline u_int max(u_int a, u_int b) { return a > b ? a : b; }
inline u_int min(u_int a, u_int b) { return a < b ? a : b; }
inline long lmax(long a, long b) { return a > b ? a : b; }
inline long lmin(long a, long b) { return a < b ? a : b; }
inline u_long ulmax(u_long a, u_long b) { return a > b ? a : b; }
inline u_long ulmin(u_long a, u_long b) { return a < b ? a : b; }
inline int abs(int j) { return j < 0 ? -j : j; }

inline int isspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline int isdigit(int c) { return c >= '0' && c <= '9'; }
inline int isupper(int c) { return c >= 'A' && c <= 'Z'; }
inline int islower(int c) { return c >= 'a' && c <= 'z'; }
inline int isalpha(int c) { return isupper(c) || islower(c); }
inline int isalnum(int c) { return isalpha(c) || isdigit(c); }
inline int isxdigit(int c) { return isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline int isprint(int c) { return c >= 0x20 && c <= 0x7e; }
inline int toupper(int c) { return islower(c) ? c - 0x20 : c; }
inline int tolower(int c) { return isupper(c) ? c + 0x20 : c; }

// Small routines of the kernel library.
int	kheapsort(void *, size_t, size_t, int (*)(const void *, const void *), void *);
int	pmatch(const char *, const char *, const char **);
int	skpc(int, size_t, u_char *);
int	scanc(u_int, const u_char *, const u_char[], int);
u_int	bcdtobin(u_int);
u_int	bintobcd(u_int);
int	xlat_mbr_fstype(int);

// The minimal-standard generator and its seed (1 at load).
extern uint32_t randseed;
u_long	random(void);

// A number with the names of its bits and fields; the file-system type
// names of disk labels.
int	snprintb(char *, size_t, const char *, uint64_t);
int	snprintb_m(char *, size_t, const char *, uint64_t, size_t);
const char *getfstypename(int);

// Byte counts with a unit prefix: "128 MB".
int	humanize_number(char *, size_t, uint64_t, const char *, int);
int	format_bytes(char *, size_t, uint64_t);

// UTF-8 and UTF-16 names: the count includes what did not fit, errors are
// skipped and counted (the error pointer may be null).
#define UTF8_LATIN1_FALLBACK	0x03
size_t	utf8_to_utf16(uint16_t *, size_t, const char *, size_t, int, int *);
size_t	utf16_to_utf8(char *, size_t, const uint16_t *, size_t, int, int *);

#endif
