#ifndef _DEV_CONS_H_
#define _DEV_CONS_H_

// The console: one record per console driver, the kernel's character
// interface to the current one, and the magic key sequence that enters the
// debugger.

#include "sys/types.h"

struct tty;

struct consdev {
	void	(*cn_probe)(struct consdev *);
	void	(*cn_init)(struct consdev *);
	int	(*cn_getc)(dev_t);
	void	(*cn_putc)(dev_t, int);
	void	(*cn_pollc)(dev_t, int);
	void	(*cn_bell)(dev_t, u_int, u_int, u_int);
	void	(*cn_halt)(dev_t);
	void	(*cn_flush)(dev_t);
	dev_t	cn_dev;
	int	cn_pri;
};

// Selection priorities of a console record.
enum : int {
	CN_DEAD = 0,
	CN_NULL = 1,
	CN_NORMAL = 2,
	CN_INTERNAL = 3,
	CN_REMOTE = 4,
};

extern struct consdev *cn_tab;	// the console, or null
extern struct tty *constty;	// terminal that took over console output

int	cngetc(void);
void	cnputc(int);
void	cnpollc(int);
void	nullcnpollc(dev_t, int);
void	cnbell(u_int, u_int, u_int);
void	cnflush(void);
void	cnhalt(void);
int	cngetsn(char *, int);

// Magic sequence. An entry holds the key in bits 0-8 (0-255 a character,
// CNC_BREAK a break condition) and the index of the next entry in bits
// 9-15; CNS_TERM there completes the sequence.
enum : int {
	CNC_BREAK = 0x100,
	CNC_KEYMASK = 0x1ff,
	CNS_SHIFT = 9,
	CNS_TERM = 0x7f,
	CNS_LEN = 128,
	CNS_MAGIC_MAX = 128,	// size of the string form's buffer
};
inline constexpr char CNS_BREAK_STR[] = {'\'', 0x01, 0};	// a single BREAK

struct cnm_state {
	int	cnm_state;
	u_short	*cnm_magic;
};

extern u_short cn_magic[CNS_LEN];

void	cn_init_magic(struct cnm_state *);
void	cn_destroy_magic(struct cnm_state *);
int	cn_set_magic(const char *);
int	cn_get_magic(char *, size_t);
// Feeds one received key (a character or CNC_BREAK) of device dev to the
// matcher; enters the debugger when the sequence completes.
void	cn_check_magic(dev_t dev, int key, struct cnm_state *);
bool	cn_isconsole(dev_t dev);

// /dev/console.
struct lwp;
struct uio;
struct knote;
int	cnopen(dev_t, int, int, struct lwp *);
int	cnclose(dev_t, int, int, struct lwp *);
int	cnread(dev_t, struct uio *, int);
int	cnwrite(dev_t, struct uio *, int);
int	cnioctl(dev_t, u_long, void *, int, struct lwp *);
int	cnpoll(dev_t, int, struct lwp *);
int	cnkqfilter(dev_t, struct knote *);
extern const struct cdevsw cons_cdevsw;

// The debugger entry and whether the console may enter it.
extern int db_fromconsole;
void	cpu_Debugger(void);
extern int db_active;

#endif
