// The console multiplexer: the kernel's character interface to whichever
// device the board chose as console, and the magic key sequence.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "dev/cons.h"

// Passes console input and output to the device in cn_tab, and follows typed keys through a magic
// sequence that ends in the debugger. With no console set, the calls return without touching a
// device. cn_magic is a small state table whose entries pack a key in the low bits and the index
// of the next state above it. cn_set_magic builds it from a string and cn_get_magic turns it back,
// while cn_check_magic takes one step per key, keeping its place in the caller's cnm_state.
struct consdev *cn_tab;
struct tty *constty;
u_short cn_magic[CNS_LEN];

namespace {

// Nesting depth of polled mode; only the outermost switch reaches the device.
int cn_polling;

inline int
cnm_key(u_short e)
{
	return e & CNC_KEYMASK;
}

inline int
cnm_next(u_short e)
{
	return (e >> CNS_SHIFT) & CNS_TERM;
}

} // namespace

int
cngetc(void)
{
	if (cn_tab == nullptr)
		return 0;
	return (*cn_tab->cn_getc)(cn_tab->cn_dev);
}

void
cnputc(int c)
{
	if (cn_tab == nullptr || c == '\0')
		return;
	(*cn_tab->cn_putc)(cn_tab->cn_dev, c);
	if (c == '\n')
		(*cn_tab->cn_putc)(cn_tab->cn_dev, '\r');
}

void
cnpollc(int on)
{
	if (cn_tab == nullptr)
		return;
	// The count drops before the test and rises after it. For on, on, off, off the device hears
	// the first on and the last off.
	if (!on)
		--cn_polling;
	if (cn_polling == 0)
		(*cn_tab->cn_pollc)(cn_tab->cn_dev, on);
	if (on)
		++cn_polling;
}

// cnpollc calls cn_pollc without a null test, so a device with nothing to switch can use this.
void
nullcnpollc(dev_t dev, int on)
{
}

void
cnbell(u_int pitch, u_int period, u_int volume)
{
	if (cn_tab == nullptr || cn_tab->cn_bell == nullptr)
		return;
	(*cn_tab->cn_bell)(cn_tab->cn_dev, pitch, period, volume);
}

void
cnflush(void)
{
	if (cn_tab == nullptr || cn_tab->cn_flush == nullptr)
		return;
	(*cn_tab->cn_flush)(cn_tab->cn_dev);
}

void
cnhalt(void)
{
	if (cn_tab == nullptr || cn_tab->cn_halt == nullptr)
		return;
	(*cn_tab->cn_halt)(cn_tab->cn_dev);
}

int
cngetsn(char *cp, int size)
{
	char *lp = cp;
	int len = 0;

	cnpollc(1);
	for (;;) {
		int c = cngetc();
		switch (c) {
		case '\n':
		case '\r':
			printf("\n");
			*lp = '\0';
			cnpollc(0);
			return len;
		case '\b':
		case 0x7f:
		case '#':
			if (len) {
				--len;
				--lp;
				printf("\b \b");
			}
			continue;
		case '@':
		case 0x15:	// control-U
			len = 0;
			lp = cp;
			printf("\n");
			continue;
		default:
			// With size 8, seven characters are taken and the eighth gets the bell, leaving room
			// for the NUL.
			if (c >= ' ' && len + 1 < size) {
				printf("%c", c);
				++len;
				*lp++ = (char)c;
			} else {
				printf("%c", '\a');
			}
			continue;
		}
	}
}

// The magic sequence.

void
cn_init_magic(struct cnm_state *cnm)
{
	cnm->cnm_state = 0;
	cnm->cnm_magic = cn_magic;
}

void
cn_destroy_magic(struct cnm_state *cnm)
{
	cnm->cnm_state = 0;
	cnm->cnm_magic = nullptr;
}

int
cn_set_magic(const char *magic)
{
	// Built aside, so that EINVAL leaves the current sequence as it was.
	u_short m[CNS_LEN];
	int i = 0;

	for (const char *p = magic; *p != '\0'; i++) {
		// The entry behind the last key must fit too.
		if (i >= CNS_LEN - 1)
			return EINVAL;
		int c = (unsigned char)*p++;
		if (c == '\'') {
			// A lone quote at the end stands for itself.
			if (*p != '\0') {
				int e = (unsigned char)*p++;
				switch (e) {
				case 0x01: c = CNC_BREAK; break;
				case 0x02: c = 0; break;
				default: c = e; break;
				}
			}
		}
		// For "ab" the entries are a with next 1, b with CNS_TERM, then zero.
		m[i] = (u_short)(c | ((*p != '\0' ? i + 1 : CNS_TERM) << CNS_SHIFT));
	}
	m[i] = 0;
	for (int j = 0; j <= i; j++)
		cn_magic[j] = m[j];
	return 0;
}

int
cn_get_magic(char *magic, size_t maglen)
{
	size_t n = 0;

	for (int i = 0; cnm_next(cn_magic[i]) != 0;) {
		int c = cnm_key(cn_magic[i]);
		char out[2];
		size_t k = 0;
		switch (c) {
		case '\'': out[k++] = '\''; out[k++] = '\''; break;
		case CNC_BREAK: out[k++] = '\''; out[k++] = 0x01; break;
		case 0: out[k++] = '\''; out[k++] = 0x02; break;
		default: out[k++] = (char)c; break;
		}
		// Using >= keeps a byte for the final NUL.
		if (n + k >= maglen)
			return EINVAL;
		for (size_t j = 0; j < k; j++)
			magic[n++] = out[j];
		int next = cnm_next(cn_magic[i]);
		if (next == CNS_TERM)
			break;
		i = next;
	}
	if (n >= maglen)
		return EINVAL;
	magic[n] = '\0';
	return 0;
}

bool
cn_isconsole(dev_t dev)
{
	return cn_tab != nullptr && cn_tab->cn_dev == dev;
}

void
cn_check_magic(dev_t dev, int key, struct cnm_state *cnm)
{
	if (!cn_isconsole(dev) || cnm->cnm_magic == nullptr)
		return;
	u_short e = cnm->cnm_magic[cnm->cnm_state];
	if (key != cnm_key(e)) {
		// The wrong key is not tried as a first key: with "ab" set, typing a, a, b does not match.
		cnm->cnm_state = 0;
		return;
	}
	int next = cnm_next(e);
	if (next != CNS_TERM) {
		cnm->cnm_state = next;
		return;
	}
	cnm->cnm_state = 0;
	if (db_fromconsole)
		cpu_Debugger();
}

// Until the debugger exists, entering it does nothing.
__attribute__((weak)) int db_fromconsole = 1;
__attribute__((weak)) int db_active;

__attribute__((weak)) void
cpu_Debugger(void)
{
}
