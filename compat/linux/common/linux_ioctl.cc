// Linux ioctl commands: a translator per command group. Terminal records
// and commands are converted here; socket and interface commands go to
// the socket translator, sound commands to the OSS one; tape, floppy,
// block-device and SCSI-generic commands are answered as an emulated
// release answers them.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/kmem.h"
#include "sys/filedesc.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/termios.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/ataio.h"
#include "sys/scsiio.h"
#include "sys/syscallargs.h"
#include "compat/linux/common/linux_emul.h"

// Routes a 32-bit Linux ioctl by bits 8 to 15 of its command word and runs it against the native
// descriptor. The entry point checks the descriptor, clears the result, then calls one handler,
// which looks the descriptor up again and holds its own reference while it uses the file. Most
// handlers copy the caller's record in, rebuild it in native layout, issue a native command
// through file_ioctl and copy the converted reply out. Others answer from fixed data, or pass the
// caller's address straight to native_ioctl. Handlers return an errno, and a result other than
// zero travels in rv.
struct linux_sys_ioctl_args { int32_t fd; uint32_t com; uint32_t data; };
int	linux_sys_ioctl(struct lwp *, const struct linux_sys_ioctl_args *, register_t *);
int	linux_ioctl_socket(struct lwp *, const struct linux_sys_ioctl_args *, register_t *);
int	oss_ioctl_audio(struct lwp *, int, uint32_t, uint32_t, register_t *);
int	oss_ioctl_mixer(struct lwp *, int, uint32_t, uint32_t, register_t *);
int	oss_ioctl_sequencer(struct lwp *, int, uint32_t, uint32_t, register_t *);

extern int hz;

namespace {

struct linux_termios {
	uint32_t c_iflag, c_oflag, c_cflag, c_lflag;
	uint8_t c_line;
	uint8_t c_cc[19];
};
static_assert(sizeof(struct linux_termios) == 36);

// The short terminal record has 16-bit flag words and eight control characters. It is never
// converted to native form directly: the handler widens it into a linux_termios or narrows one
// into it, so a single pair of converters serves both layouts.
struct linux_termio {
	uint16_t c_iflag, c_oflag, c_cflag, c_lflag;
	uint8_t c_line;
	uint8_t c_cc[8];
	uint8_t pad;
};
static_assert(sizeof(struct linux_termio) == 18);

// Runs parallel to linux_spmasks: entry i there is the Linux code for the speed at entry i here.
// Both tables need the same order and length, because one direction searches the speeds and the
// other computes the index from the code.
const int linux_speeds[19] = {0, 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800,
    9600, 19200, 38400, 57600, 115200, 230400};
const uint32_t linux_spmasks[19] = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA, 0xB,
    0xC, 0xD, 0xE, 0xF, 0x1001, 0x1002, 0x1003};

// Linux control-character slot <- native slot; -1 none.
const int8_t cc_map[19] = {8, 9, 3, 5, 0, 17, 16, -1, 12, 13, 10, 1, 6, 15, 4, 14, 2, -1, -1};

// One flag bit or bit group in both encodings. A bit that appears in no row of a table is dropped
// by the conversion, in either direction.
struct bitmap {
	uint32_t native, lnx;
};
const struct bitmap iflag_map[] = {{0x1, 0x1}, {0x2, 0x2}, {0x4, 0x4}, {0x8, 0x8}, {0x10, 0x10},
    {0x20, 0x20}, {0x40, 0x40}, {0x80, 0x80}, {0x100, 0x100}, {0x800, 0x800}, {0x2000, 0x2000},
    {0x200, 0x400}, {0x400, 0x1000}};
const struct bitmap cflag_map[] = {{0x400, 0x40}, {0x800, 0x80}, {0x1000, 0x100},
    {0x2000, 0x200}, {0x4000, 0x400}, {0x8000, 0x800}, {0x10000, 0x80000000u}};
// The positions differ between the two systems, so the word can't be copied as it is. For example,
// native 0x88 holds 0x80 and 0x8, which become 0x1 and 0x8, giving Linux 0x9.
const struct bitmap lflag_map[] = {{0x80, 0x1}, {0x100, 0x2}, {0x8, 0x8}, {0x2, 0x10},
    {0x4, 0x20}, {0x10, 0x40}, {0x80000000u, 0x80}, {0x400000, 0x100}, {0x40, 0x200},
    {0x20, 0x400}, {0x1, 0x800}, {0x800000, 0x1000}, {0x20000000, 0x4000}, {0x400, 0x8000}};

// The array is taken by reference so that N comes from the table itself, and adding a row needs no
// change here.
template <size_t N>
uint32_t
to_linux(const struct bitmap (&m)[N], uint32_t v)
{
	uint32_t out = 0;
	for (const auto &b : m)
		if ((v & b.native) != 0)
			out |= b.lnx;
	return out;
}

template <size_t N>
uint32_t
to_native(const struct bitmap (&m)[N], uint32_t v)
{
	uint32_t out = 0;
	for (const auto &b : m)
		if ((v & b.lnx) != 0)
			out |= b.native;
	return out;
}

// Builds the full Linux record from native settings. Clearing it first gives control slots with no
// native counterpart a defined zero, and keeps stale stack bytes out of a record that is later
// copied to user space.
void
native_to_linux_termios(const struct termios *t, struct linux_termios *lt)
{
	memset(lt, 0, sizeof(*lt));
	lt->c_iflag = to_linux(iflag_map, t->c_iflag);
	lt->c_oflag = (t->c_oflag & 0x1) | ((t->c_oflag & 0x2) != 0 ? 0x4 : 0) |
	    ((t->c_oflag & 0x4) != 0 ? 0x1800 : 0);
	// The two character-size bits sit four places higher in the native word. Native 0xB00 at 9600
	// gives 0x30 from the size, 0x80 from the table and 0xD from the speed, so 0xBD.
	uint32_t c = (t->c_cflag & 0x300) >> 4;
	c |= to_linux(cflag_map, t->c_cflag);
	// A native output speed that the table lacks is reported with this code, which is the entry
	// for 9600.
	uint32_t code = 0xD;
	for (int i = 0; i < 19; i++)
		if (linux_speeds[i] == t->c_ospeed) {
			code = linux_spmasks[i];
			break;
		}
	lt->c_cflag = c | code;
	lt->c_lflag = to_linux(lflag_map, t->c_lflag);
	lt->c_line = 0;
	for (int i = 0; i < 19; i++)
		if (cc_map[i] >= 0)
			lt->c_cc[i] = t->c_cc[cc_map[i]];
}

// ncc: the Linux slots the record carries (19 or 8); big: a termios.
int
linux_to_native_termios(const struct linux_termios *lt, struct termios *t, int ncc, bool big)
{
	// The target must already hold the terminal's current settings. The flag words are replaced
	// whole, but control slots that the Linux record doesn't cover, and the speed when its code is
	// unknown, keep what was there.
	t->c_iflag = to_native(iflag_map, lt->c_iflag);
	t->c_oflag = (lt->c_oflag & 0x1) | ((lt->c_oflag & 0x4) != 0 ? 0x2 : 0) |
	    ((lt->c_oflag & 0x1800) != 0 ? 0x4 : 0);
	t->c_cflag = ((lt->c_cflag & 0x30) << 4) | to_native(cflag_map, lt->c_cflag);
	const uint32_t code = lt->c_cflag & 0x100F;
	// Codes with 0x1000 set continue the table after its first sixteen entries. 0x1002 gives 2 +
	// 15 = 17, which is 115200; 0x1004 gives 19, which is past the end.
	const u_int idx = (code & 0x1000) != 0 ? (code & 0xF) + 15 : code & 0xF;
	// Codes beyond the table name no speed: the current one is kept.
	if (idx < 19) {
		t->c_ispeed = t->c_ospeed = linux_speeds[idx];
		if (big && linux_speeds[idx] == 0)
			t->c_ospeed = -1;
	}
	t->c_lflag = to_native(lflag_map, lt->c_lflag);
	for (int i = 0; i < ncc; i++)
		if (cc_map[i] >= 0)
			t->c_cc[cc_map[i]] = lt->c_cc[i];
	return 0;
}

// Calls the file's own ioctl operation with a kernel address as data, so callers must copy user
// records in and out themselves. The caller must hold a reference on fp for the whole call.
int
file_ioctl(struct file *fp, u_long cmd, void *data)
{
	return (*fp->f_ops->fo_ioctl)(fp, cmd, data);
}

// The native command through the native call, with the caller's data.
int
native_ioctl(struct lwp *l, int fd, uint32_t cmd, uint32_t data, register_t *rv)
{
	// Goes through the complete native system call, which resolves the descriptor itself and
	// treats data as a user address. Use it only where the native record has the same layout as
	// the Linux one.
	const struct sys_ioctl_args a = {fd, cmd, data};
	return sys_ioctl(l, &a, rv);
}

// Handles terminal commands under one descriptor reference. Cases leave by break so that the
// shared release at the end runs; a path that returns earlier has to release the reference itself.
int
linux_ioctl_termios(struct lwp *l, const struct linux_sys_ioctl_args *uap, register_t *rv)
{
	struct file *fp = fd_getfile((unsigned)uap->fd);
	if (fp == nullptr)
		return EBADF;
	int error = 0;
	if ((fp->f_flag & (FREAD | FWRITE)) == 0) {
		fd_putfile((unsigned)uap->fd);
		return EBADF;
	}
	const uint32_t com = uap->com;
	struct termios t;
	switch (com) {
	case 0x5401:
	case 0x5405:
		if ((error = file_ioctl(fp, 0x402C7413, &t)) != 0)
			break;
		{
			struct linux_termios lt;
			native_to_linux_termios(&t, &lt);
			if (com == 0x5401) {
				error = copyout(&lt, (void *)(vaddr_t)uap->data, sizeof(lt));
			} else {
				struct linux_termio lo;
				// Nothing below sets c_line or the padding byte, so without this the copyout would
				// carry uninitialised stack bytes to the caller.
				memset(&lo, 0, sizeof(lo));
				// Narrowing drops everything above bit 15, so the flag carried as 0x80000000 in
				// c_cflag can't be reported through the short record.
				lo.c_iflag = (uint16_t)lt.c_iflag;
				lo.c_oflag = (uint16_t)lt.c_oflag;
				lo.c_cflag = (uint16_t)lt.c_cflag;
				lo.c_lflag = (uint16_t)lt.c_lflag;
				memcpy(lo.c_cc, lt.c_cc, sizeof(lo.c_cc));
				error = copyout(&lo, (void *)(vaddr_t)uap->data, sizeof(lo));
			}
		}
		break;
	case 0x5402: case 0x5403: case 0x5404:
	case 0x5406: case 0x5407: case 0x5408: {
		// Current settings are read before the new ones are merged, since the converter leaves
		// some fields alone. A short record supplies only eight control slots, and the others must
		// survive the write-back.
		if ((error = file_ioctl(fp, 0x402C7413, &t)) != 0)
			break;
		struct linux_termios lt;
		const bool big = com <= 0x5404;
		if (big) {
			error = copyin((const void *)(vaddr_t)uap->data, &lt, sizeof(lt));
		} else {
			struct linux_termio lo;
			error = copyin((const void *)(vaddr_t)uap->data, &lo, sizeof(lo));
			memset(&lt, 0, sizeof(lt));
			lt.c_iflag = lo.c_iflag;
			lt.c_oflag = lo.c_oflag;
			lt.c_cflag = lo.c_cflag;
			lt.c_lflag = lo.c_lflag;
			memcpy(lt.c_cc, lo.c_cc, sizeof(lo.c_cc));
		}
		if (error != 0)
			break;
		(void)linux_to_native_termios(&lt, &t, big ? 19 : 8, big);
		// The three set commands come in the same order in both Linux ranges, so the distance from
		// the start of the range picks the native one: 0x5403 and 0x5407 both give index 1.
		static const uint32_t set[3] = {0x802C7414, 0x802C7415, 0x802C7416};
		error = file_ioctl(fp, set[(com - (big ? 0x5402 : 0x5406))], &t);
		break;
	}
	case 0x5409:
		// A nonzero argument issues a single native command and sends no break. Zero turns the
		// break on, sleeps for about a quarter of a second and turns it off again.
		if (uap->data != 0) {
			error = file_ioctl(fp, 0x2000745E, nullptr);
			break;
		}
		if ((error = file_ioctl(fp, 0x2000747B, nullptr)) != 0)
			break;
		{
			// The sleep is at least one tick, even where hz is below 4. The break is cleared
			// whatever the sleep returned, so a signal can't leave the line held; only then is an
			// interrupted sleep reported as EINTR. An ordinary timeout is not treated as an error.
			const int serror = kpause("linux_tcsbrk", true, hz / 4 > 0 ? hz / 4 : 1, nullptr);
			error = file_ioctl(fp, 0x2000747A, nullptr);
			if (serror == EINTR || serror == ERESTART)
				error = EINTR;
		}
		break;
	case 0x540B: {
		int which;
		// Linux numbers the queues 0, 1 and 2, while the native command takes FREAD and FWRITE
		// bits, with 0 standing for both queues.
		switch (uap->data) {
		case 0: which = FREAD; break;
		case 1: which = FWRITE; break;
		case 2: which = 0; break;
		default: which = -1; break;
		}
		error = which < 0 ? EINVAL : file_ioctl(fp, 0x80047410, &which);
		break;
	}
	case 0x541C: {
		uint8_t sub;
		if ((error = copyin((const void *)(vaddr_t)uap->data, &sub, 1)) != 0)
			break;
		// Only the keyboard-report subcommand is answered; others have
		// no native counterpart.
		error = sub == 11 ? 0 : EINVAL;
		break;
	}
	case 0x5423: {
		int32_t d;
		if ((error = copyin((const void *)(vaddr_t)uap->data, &d, sizeof(d))) != 0)
			break;
		int nd;
		// Line disciplines are numbered differently on the two sides. This switch and the one in
		// the 0x5424 case are inverses and have to be changed together.
		switch (d) {
		case 0: nd = 0; break;
		case 1: nd = 4; break;
		case 3: nd = 5; break;
		case 4: nd = 6; break;
		default: nd = -1; break;
		}
		error = nd < 0 ? EINVAL : file_ioctl(fp, 0x8004741B, &nd);
		break;
	}
	case 0x5424: {
		int nd;
		if ((error = file_ioctl(fp, 0x4004741A, &nd)) != 0)
			break;
		int32_t d;
		switch (nd) {
		case 0: d = 0; break;
		case 4: d = 1; break;
		case 5: d = 3; break;
		case 6: d = 4; break;
		default: d = -1; break;
		}
		error = copyout(&d, (void *)(vaddr_t)uap->data, sizeof(d));
		break;
	}
	default: {
		// Commands whose argument has the same form on both systems, so only the number changes
		// and the user address is passed on untouched.
		static const struct { uint32_t lnx, native; } pass[] = {{0x540C, 0x2000740D},
		    {0x540D, 0x2000740E}, {0x540F, 0x40047477}, {0x5410, 0x80047476},
		    {0x5413, 0x40087468}, {0x5414, 0x80087467}, {0x5415, 0x4004746A},
		    {0x5416, 0x8004746C}, {0x5417, 0x8004746B}, {0x5418, 0x8004746D},
		    {0x541B, 0x4004667F}, {0x541D, 0x80047462}, {0x5421, 0x8004667E},
		    {0x5422, 0x20007471}, {0x5452, 0x8004667D}};
		error = EINVAL;
		for (const auto &p : pass)
			if (p.lnx == com) {
				// The reference is dropped before the native call, which takes its own. This path
				// returns directly, since reaching the common release would drop it twice.
				fd_putfile((unsigned)uap->fd);
				return native_ioctl(l, uap->fd, p.native, uap->data, rv);
			}
		break;
	}
	}
	fd_putfile((unsigned)uap->fd);
	return error;
}

int
linux_machdepioctl(uint32_t com)
{
	printf("linux_machdepioctl: invalid ioctl %08lx\n", (unsigned long)com);
	return EINVAL;
}

// Direction bits the other way round.
uint32_t
flip_dir(uint32_t com)
{
	// Linux and native command words use the top two bits for opposite directions, while the size,
	// group and number stay in place. 0x400C4D03 becomes 0x800C4D03; with both bits set, as in
	// 0xC1144D01, the word comes out unchanged.
	return (com & 0x1FFFFFFFu) | ((com & 0x80000000u) != 0 ? 0x40000000u : 0) |
	    ((com & 0x40000000u) != 0 ? 0x80000000u : 0);
}

int
linux_ioctl_mtio(struct lwp *l, const struct linux_sys_ioctl_args *uap, register_t *rv)
{
	if (uap->com == 0x40086D01) {
		struct { int16_t op; int16_t pad; int32_t count; } lop;
		int error = copyin((const void *)(vaddr_t)uap->data, &lop, sizeof(lop));
		if (error != 0)
			return error;
		// Indexed by the Linux operation number, with -1 where there is no native equivalent.
		// Linux operation 5 maps to 0 and 6 maps to 5. The range test below must come before the
		// lookup, because op is a signed value supplied by the caller.
		static const int8_t map[33] = {-1, 1, 2, 3, 4, 0, 5, 6, 7, 8, -1, -1, 10, 9, -1, -1,
		    -1, -1, -1, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 16};
		if (lop.op < 0 || lop.op > 32 || map[lop.op] < 0)
			return EINVAL;
		struct { int16_t op; int16_t pad; int32_t count; } nop = {map[lop.op], 0, lop.count};
		struct file *fp = fd_getfile((unsigned)uap->fd);
		if (fp == nullptr)
			return EBADF;
		error = file_ioctl(fp, 0x80086D01, &nop);
		fd_putfile((unsigned)uap->fd);
		return error;
	}
	if (uap->com == 0x80246D02) {
		// The drive isn't consulted: the reply is a fixed record. Its nine words are the 36 bytes
		// (0x24) encoded in the command's size field.
		uint32_t st[9];
		memset(st, 0, sizeof(st));
		st[0] = 1;
		return copyout(st, (void *)(vaddr_t)uap->data, sizeof(st));
	}
	printf("linux_mtio unsupported ioctl 0x%lx\n", (unsigned long)uap->com);
	(void)l;
	(void)rv;
	return ENODEV;
}

// Field order and widths are those of the 32-bit caller, with user pointers held as uint32_t, so
// the layout doesn't depend on the kernel's pointer size. The assertions below pin it.
struct linux_sg_io_hdr {
	int32_t interface_id;
	int32_t dxfer_direction;
	uint8_t cmd_len;
	uint8_t mx_sb_len;
	uint16_t iovec_count;
	uint32_t dxfer_len;
	uint32_t dxferp;
	uint32_t cmdp;
	uint32_t sbp;
	uint32_t timeout;
	uint32_t flags;
	int32_t pack_id;
	uint32_t usr_ptr;
	uint8_t status;
	uint8_t masked_status;
	uint8_t msg_status;
	uint8_t sb_len_wr;
	uint16_t host_status;
	uint16_t driver_status;
	int32_t resid;
	uint32_t duration;
	uint32_t info;
};
static_assert(sizeof(struct linux_sg_io_hdr) == 64);
static_assert(offsetof(struct linux_sg_io_hdr, status) == 44);
static_assert(offsetof(struct linux_sg_io_hdr, resid) == 52);

// Runs one SCSI command: the header is copied in and checked, turned into a native request,
// issued, and then written back with the results. The data buffer stays a user address inside the
// request, and only the command bytes and sense data are copied here.
int
linux_sg_command(int fd, uint32_t data)
{
	struct linux_sg_io_hdr h;
	int error = copyin((const void *)(vaddr_t)data, &h, sizeof(h));
	if (error != 0)
		return error;
	struct scsi_user_cmd req;
	memset(&req, 0, sizeof(req));
	if (h.dxfer_direction == -3)
		req.flags = SUC_READ;
	else if (h.dxfer_direction == -2)
		req.flags = SUC_WRITE;
	else
		return EINVAL;
	if (h.iovec_count != 0)
		return EOPNOTSUPP;
	// This limit has to come before the copyin, because cmd_len is the caller's and sets how many
	// bytes are written into req.cmd.
	if (h.cmd_len > 16)
		return EINVAL;
	if ((error = copyin((const void *)(vaddr_t)h.cmdp, req.cmd, h.cmd_len)) != 0)
		return error;
	req.cmdlen = h.cmd_len;
	req.timeout = h.timeout;
	req.databuf = h.dxferp;
	req.datalen = h.dxfer_len;
	struct file *fp = fd_getfile((unsigned)fd);
	if (fp == nullptr)
		return EBADF;
	error = file_ioctl(fp, SCSI_IOC_COMMAND, &req);
	fd_putfile((unsigned)fd);
	if (error != 0)
		return error;
	uint8_t sense = 0;
	if (req.senselen_used > 0) {
		// Sense data is cut to the room the caller declared: 18 bytes available with mx_sb_len 16
		// copies 16, and sb_len_wr then reports 16.
		sense = req.senselen_used < h.mx_sb_len ? req.senselen_used : h.mx_sb_len;
		if ((error = copyout(req.sense, (void *)(vaddr_t)h.sbp, sense)) != 0)
			return error;
	}
	h.status = req.status;
	h.masked_status = 0;
	// Indexed by the native request result; values beyond the table are reported as 7. The ioctl
	// itself still returns success, so the caller learns of a failed command from the status
	// fields.
	static const uint16_t host[4] = {0, 3, 2, 0};
	h.host_status = req.retsts < 4 ? host[req.retsts] : 7;
	// The native record carries no driver error of its own beside its
	// result, which the host status already reports.
	h.driver_status = 0;
	h.sb_len_wr = sense;
	// The bytes not transferred: a request for 512 of which 500 were moved reports 12.
	h.resid = (int32_t)(h.dxfer_len - req.datalen_used);
	h.duration = h.timeout;
	h.info = 0;
	return copyout(&h, (void *)(vaddr_t)data, sizeof(h));
}

int
linux_ioctl_sg(struct lwp *, const struct linux_sys_ioctl_args *uap, register_t *rv)
{
	const uint32_t c = uap->com;
	if (c == 0x2202) {
		// This answer is the system call's return value, not something stored at the user's
		// address, so it goes in rv.
		rv[0] = 60;
		return 0;
	}
	if (c == 0x2282) {
		const int32_t linux_sg_version = 30125;
		return copyout(&linux_sg_version, (void *)(vaddr_t)uap->data, sizeof(int32_t));
	}
	if (c == 0x2285)
		return linux_sg_command(uap->fd, uap->data);
	if ((c >= 0x2203 && c <= 0x2205) || (c >= 0x2270 && c <= 0x2272) || c == 0x2275 ||
	    c == 0x2276 || (c >= 0x2279 && c <= 0x227F) || c == 0x2283 || c == 0x2284 ||
	    (c >= 0x2286 && c <= 0x2289))
		return ENODEV;
	return 0;
}

int
linux_ioctl_fdio(struct lwp *, const struct linux_sys_ioctl_args *uap, register_t *)
{
	if (uap->com == 0x80340213) {
		uint8_t st[52];
		// A canned reply of 52 bytes, the 0x34 in the command's size field. No drive is queried,
		// and bytes not set below read as zero.
		memset(st, 0, sizeof(st));
		st[0] = 0x20;
		st[18] = 1;
		st[20] = 2;
		st[22] = 1;
		st[32] = 1;
		(void)copyout(st, (void *)(vaddr_t)uap->data, sizeof(st));
	}
	return 0;
}

// The disk's default label and the descriptor's partition, as far as the
// driver gives them.
struct disk_view {
	struct disklabel label;
	struct partition part;
	int label_error, part_error;
};

void
disk_query(struct file *fp, struct disk_view *v)
{
	memset(v, 0, sizeof(*v));
	v->label_error = file_ioctl(fp, DIOCGDEFAULTLABEL, &v->label);
	// The driver fills in pointers to its own structures, so both are copied by value while the
	// caller still holds the file. A null pointer despite success is turned into ENOTTY, which
	// means part_error of 0 guarantees that part was filled.
	struct partinfo pi = {nullptr, nullptr};
	v->part_error = file_ioctl(fp, DIOCGPARTREF, &pi);
	if (v->part_error == 0 && pi.part != nullptr && pi.disklab != nullptr) {
		v->part = *pi.part;
		// The partition's own label gives the geometry when it has one.
		v->label = *pi.disklab;
	} else if (v->part_error == 0) {
		v->part_error = ENOTTY;
	}
}

int
linux_ioctl_hdio(struct lwp *, const struct linux_sys_ioctl_args *uap, register_t *)
{
	const uint32_t c = uap->com;
	switch (c) {
	case 0x0301:
	case 0x0330:
	case 0x0331: {
		// Called only for its console message; the EINVAL it returns is discarded and the request
		// is still answered.
		if (c != 0x0331)
			(void)linux_machdepioctl(c);
		struct file *fp = fd_getfile((unsigned)uap->fd);
		if (fp == nullptr)
			return EBADF;
		struct disk_view v;
		disk_query(fp, &v);
		fd_putfile((unsigned)uap->fd);
		// Either source alone is enough for a reply, so this fails only when both queries did.
		// Without a partition the start is given as 0.
		if (v.label_error != 0 && v.part_error != 0)
			return v.part_error;
		const uint32_t start = v.part_error == 0 ? v.part.p_offset : 0;
		if (c == 0x0301) {
			struct { uint8_t heads, sectors; uint16_t cylinders; uint32_t start; } g = {
			    (uint8_t)v.label.d_ntracks, (uint8_t)v.label.d_nsectors,
			    (uint16_t)v.label.d_ncylinders, start};
			static_assert(sizeof(g) == 8);
			return copyout(&g, (void *)(vaddr_t)uap->data, sizeof(g));
		}
		struct { uint8_t heads, sectors; uint16_t pad; uint32_t cylinders, start; } g = {
		    (uint8_t)v.label.d_ntracks, (uint8_t)v.label.d_nsectors, 0,
		    v.label.d_ncylinders, start};
		static_assert(sizeof(g) == 12);
		return copyout(&g, (void *)(vaddr_t)uap->data, sizeof(g));
	}
	case 0x0307:
	case 0x030D: {
		struct file *fp = fd_getfile((unsigned)uap->fd);
		if (fp == nullptr)
			return EBADF;
		struct atareq req;
		memset(&req, 0, sizeof(req));
		req.flags = ATACMD_READ;
		req.command = 0xEC;
		// The user's address goes into the request itself, so the driver delivers the data and no
		// copyout follows. The two commands differ only in how many bytes they ask for.
		req.databuf = uap->data;
		req.datalen = c == 0x0307 ? 142 : 512;
		req.timeout = 1000;
		int error = file_ioctl(fp, WD_IOC_ATACMD, &req);
		fd_putfile((unsigned)uap->fd);
		// The ioctl can succeed while the drive rejected or timed out the command, so the
		// request's own result is checked too.
		if (error == 0 && req.retsts != ATACMD_OK)
			error = EIO;
		return error;
	}
	default:
		if (c == 0x0302 || c == 0x0304 || (c >= 0x0308 && c <= 0x030C) ||
		    (c >= 0x031C && c <= 0x031F) || (c >= 0x0321 && c <= 0x032A))
			return EINVAL;
		return 0;
	}
}

int
linux_ioctl_blkio(struct lwp *, const struct linux_sys_ioctl_args *uap, register_t *)
{
	if (uap->com != 0x1260 && uap->com != 0x1267)
		return ENOTTY;
	struct file *fp = fd_getfile((unsigned)uap->fd);
	if (fp == nullptr)
		return EBADF;
	struct disk_view v;
	disk_query(fp, &v);
	fd_putfile((unsigned)uap->fd);
	uint32_t out;
	if (uap->com == 0x1267) {
		if (v.label_error != 0)
			return v.label_error;
		out = v.label.d_secsize;
	} else if (v.part_error == 0) {
		out = v.part.p_size;
	} else if (v.label_error == 0) {
		// Without a partition the size comes from the geometry: 63 sectors, 16 tracks and 1000
		// cylinders give 1,008,000 sectors.
		out = v.label.d_nsectors * v.label.d_ntracks * v.label.d_ncylinders;
	} else {
		return v.label_error;
	}
	return copyout(&out, (void *)(vaddr_t)uap->data, sizeof(out));
}

// CD-ROM and DVD: the native requests with inline buffers, so the
// translation works on kernel copies only.
struct cd_toc_req {
	uint8_t address_format;
	uint8_t starting_track;
	uint16_t data_len;
	uint32_t data;
	uint8_t entries[800];
};
static_assert(sizeof(struct cd_toc_req) == 808);

struct cd_subchannel_req {
	uint8_t address_format;
	uint8_t data_format;
	uint8_t track;
	uint8_t pad;
	uint32_t data_len;
	uint32_t data;
	uint8_t buf[48];
};
static_assert(sizeof(struct cd_subchannel_req) == 60);

struct linux_cdrom_tocentry {
	uint8_t track;
	uint8_t adr_ctrl;	// address type low, control high
	uint8_t format;
	uint8_t pad;
	uint8_t addr[4];	// block address, or minute, second, frame
	uint8_t datamode;
	uint8_t pad2[3];
};
static_assert(sizeof(struct linux_cdrom_tocentry) == 12);

uint8_t
swap_nibbles(uint8_t b)
{
	// The two systems keep the address type and control halves of this byte in opposite order, so
	// 0x14 becomes 0x41.
	return (uint8_t)((b >> 4) | (b << 4));
}

// An address of a native entry into Linux form; EINVAL for other formats.
int
cd_addr(int format, const uint8_t *native, uint8_t *lnx)
{
	if (format == 1) {
		memcpy(lnx, native, 4);
		return 0;
	}
	if (format == 2) {
		// The native minute, second and frame follow a leading byte, while Linux starts with the
		// minute, so everything moves down by one.
		lnx[0] = native[1];
		lnx[1] = native[2];
		lnx[2] = native[3];
		lnx[3] = 0;
		return 0;
	}
	return EINVAL;
}

// Works under one descriptor reference. After the table of argument-free commands, every case must
// leave by break to reach the shared release.
int
linux_ioctl_cdrom(struct lwp *l, const struct linux_sys_ioctl_args *uap, register_t *rv)
{
	struct file *fp = fd_getfile((unsigned)uap->fd);
	if (fp == nullptr)
		return EBADF;
	const uint32_t c = uap->com;
	void *const udata = (void *)(vaddr_t)uap->data;
	int error = 0;
	static const struct { uint32_t lnx, native; } simple[] = {{0x5301, 0x20006313},
	    {0x5302, 0x20006314}, {0x5307, 0x20006317}, {0x5308, 0x20006316},
	    {0x5309, 0x20006318}, {0x5312, 0x20006315}, {0x5319, 0x2000631B}};
	for (const auto &sc : simple)
		if (sc.lnx == c) {
			error = file_ioctl(fp, sc.native, nullptr);
			fd_putfile((unsigned)uap->fd);
			return error;
		}
	switch (c) {
	case 0x5303: {
		uint8_t msf[6];
		if ((error = copyin(udata, msf, sizeof(msf))) == 0)
			error = file_ioctl(fp, 0x80066319, msf);
		break;
	}
	case 0x5304:
	case 0x530A: {
		uint8_t b[4];
		if ((error = copyin(udata, b, sizeof(b))) == 0)
			error = file_ioctl(fp, c == 0x5304 ? 0x80046301 : 0x8004630B, b);
		break;
	}
	case 0x5305: {
		uint8_t h[4];
		// The native header begins with a two-byte length that Linux doesn't have, so only the two
		// track numbers after it are copied out.
		if ((error = file_ioctl(fp, 0x40046304, h)) == 0)
			error = copyout(h + 2, udata, 2);
		break;
	}
	case 0x5306: {
		struct linux_cdrom_tocentry te;
		if ((error = copyin(udata, &te, sizeof(te))) != 0)
			break;
		struct cd_toc_req *req = (struct cd_toc_req *)kmem_zalloc(sizeof(*req), KM_SLEEP);
		req->address_format = te.format;
		req->starting_track = te.track;
		// Eight bytes is one native entry, so just the requested track is read. Its address starts
		// at offset 4.
		req->data_len = 8;
		if ((error = file_ioctl(fp, 0xC3286305, req)) == 0) {
			const uint8_t *e = req->entries;
			te.adr_ctrl = swap_nibbles(e[1]);
			if ((error = cd_addr(te.format, e + 4, te.addr)) == 0)
				error = copyout(&te, udata, sizeof(te));
		}
		kmem_free(req, sizeof(*req));
		break;
	}
	case 0x530B: {
		uint8_t sc[16];
		if ((error = copyin(udata, sc, sizeof(sc))) != 0)
			break;
		struct cd_subchannel_req req;
		memset(&req, 0, sizeof(req));
		req.address_format = 2;
		req.data_format = sc[0];
		req.data_len = 48;
		if ((error = file_ioctl(fp, 0xC03C6303, &req)) != 0)
			break;
		// Reply: header (4), then format, address/control, track, index,
		// absolute and relative addresses.
		const uint8_t *b = req.buf;
		sc[1] = b[1];
		sc[2] = swap_nibbles(b[5]);
		sc[4] = b[7];
		if ((error = cd_addr(req.address_format, b + 8, sc + 8)) == 0 &&
		    (error = cd_addr(req.address_format, b + 12, sc + 12)) == 0)
			error = copyout(sc, udata, sizeof(sc));
		break;
	}
	case 0x530F:
	case 0x5329:
		// The two commands read their argument in opposite senses: 1 on 0x530F and 0 on 0x5329
		// both select 0x20006319.
		error = file_ioctl(fp, (c == 0x530F ? uap->data == 1 : uap->data == 0) ? 0x20006319
		                                                                      : 0x2000631A,
		    nullptr);
		break;
	case 0x5310: {
		uint8_t ms[8];
		if ((error = copyin(udata, ms, sizeof(ms))) != 0)
			break;
		uint8_t h[4];
		if ((error = file_ioctl(fp, 0x40046304, h)) != 0)
			break;
		struct cd_toc_req *req = (struct cd_toc_req *)kmem_zalloc(sizeof(*req), KM_SLEEP);
		req->address_format = ms[5];
		req->starting_track = 0;
		req->data_len = 800;
		if ((error = file_ioctl(fp, 0xC3286305, req)) == 0 &&
		    (error = cd_addr(ms[5], req->entries + 4, ms)) == 0) {
			ms[4] = h[2] != h[3] ? 1 : 0;
			error = copyout(ms, udata, sizeof(ms));
		}
		kmem_free(req, sizeof(*req));
		break;
	}
	case 0x5313: {
		uint8_t v[4];
		if ((error = file_ioctl(fp, 0x4004630A, v)) == 0)
			error = copyout(v, udata, sizeof(v));
		break;
	}
	case 0x5317: {
		struct { uint32_t start; uint16_t len; uint16_t pad; } lb;
		// Six bytes are copied, not sizeof(lb), which is 8 because of the padding. The Linux
		// record ends after the 16-bit length, and reading further could fault at the end of the
		// caller's mapping.
		if ((error = copyin(udata, &lb, 6)) == 0) {
			uint32_t nb[2] = {lb.start, lb.len};
			error = file_ioctl(fp, 0x80086302, nb);
		}
		break;
	}
	case 0x5320:
	case 0x5321:
		break;
	case 0x5322: case 0x5323: case 0x5325: case 0x5326: case 0x5327: case 0x5328:
	case 0x5331:
		error = ENOSYS;
		break;
	case 0x5330:
		error = file_ioctl(fp, uap->data != 0 ? 0x20006311 : 0x20006312, nullptr);
		break;
	case 0x5390:
	case 0x5391:
	case 0x5392: {
		// These sizes equal those in the native command words, 0x808 and 0x10. The layouts match,
		// so the record goes through the kernel buffer unconverted.
		const size_t n = c == 0x5392 ? 16 : 2056;
		uint8_t *b = (uint8_t *)kmem_zalloc(n, KM_SLEEP);
		if ((error = copyin(udata, b, n)) == 0 &&
		    (error = file_ioctl(fp, c == 0x5390 ? 0xC8086400 : c == 0x5391 ? 0xC8086401
		                                                                     : 0xC0106402,
		                        b)) == 0)
			error = copyout(b, udata, n);
		kmem_free(b, n);
		break;
	}
	default:
		error = EINVAL;
		break;
	}
	fd_putfile((unsigned)uap->fd);
	(void)l;
	(void)rv;
	return error;
}

} // namespace

int
linux_sys_ioctl(struct lwp *l, const struct linux_sys_ioctl_args *uap, register_t *rv)
{
	struct file *fp = fd_getfile((unsigned)uap->fd);
	if (fp == nullptr)
		return EBADF;
	// This lookup only makes a bad descriptor fail with EBADF before any group is chosen. The
	// reference is dropped at once because each callee finds the file again.
	fd_putfile((unsigned)uap->fd);
	// Cleared before dispatch, so handlers that produce no result return 0 and those that do can
	// overwrite it.
	rv[0] = 0;
	const uint32_t com = uap->com;
	int error;
	// The group is the second-lowest byte: 0x5401 selects 0x54 and 0x80246D02 selects 0x6D.
	// Direction and size bits play no part.
	switch ((com >> 8) & 0xFF) {
	case 0x02:
		error = linux_ioctl_fdio(l, uap, rv);
		break;
	case 0x03:
		error = linux_ioctl_hdio(l, uap, rv);
		break;
	case 0x12:
		error = linux_ioctl_blkio(l, uap, rv);
		break;
	case 0x22:
		error = linux_ioctl_sg(l, uap, rv);
		break;
	case 0x4D:
		if (com == 0x400C4D03 || com == 0xC1144D01)
			error = native_ioctl(l, uap->fd, flip_dir(com), uap->data, rv);
		else
			error = oss_ioctl_mixer(l, uap->fd, com, uap->data, rv);
		break;
	case 0x50:
		error = oss_ioctl_audio(l, uap->fd, com, uap->data, rv);
		break;
	case 0x51:
		error = oss_ioctl_sequencer(l, uap->fd, com, uap->data, rv);
		break;
	case 0x53:
		error = linux_ioctl_cdrom(l, uap, rv);
		break;
	case 0x54:
	case 0x66:
	case 0x74:
		error = linux_ioctl_termios(l, uap, rv);
		break;
	case 0x56:
	case 0x64:
		error = native_ioctl(l, uap->fd, flip_dir(com), uap->data, rv);
		break;
	case 0x6D:
		error = linux_ioctl_mtio(l, uap, rv);
		break;
	case 0x72:
		error = ENOSYS;
		break;
	case 0x89:
		error = linux_ioctl_socket(l, uap, rv);
		break;
	default:
		error = linux_machdepioctl(com);
		break;
	}
	// EPASSTHROUGH is a kernel-internal answer for a command that a layer didn't recognise, and it
	// must not reach the process as an errno.
	return error == EPASSTHROUGH ? EINVAL : error;
}
