// The encrypted disk over a stand-in component kept in memory: sectors
// written land encrypted as python3-cryptography computes them (AES-CBC,
// the IV of a sector the last block of its number encrypted under a zero
// IV), read back in the clear, and configurations refused at their bounds
// close the component again.

#include "dev/cgd/cgdvar.h"
#include "dev/dkvar.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/disk.h"
#include "sys/dkio.h"
#include "sys/disklabel.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/namei.h"
#include "sys/pmf.h"
#include "sys/vnode.h"
#include "kern/kern_physio.h"
#include "tests/runner/ktest.h"
#include "tests/kern/mem/mem_fixture.h"
#include "lib/libkern/libkern.h"

// The tests reach the driver through these tables: ioctls and raw transfers by the character
// switch, block requests by the block switch, attach and detach by cgd_ca.
extern const struct bdevsw cgd_bdevsw;
extern const struct cdevsw cgd_cdevsw;
extern struct cfattach cgd_ca;
struct cfdriver cgd_cd;

namespace {

// Only its address matters: the fakes below compare against it to see that the driver uses the
// vnode dk_lookup gave it.
struct vnode comp;
uint64_t comp_nsec;
// The four errors are injected by the tests and returned by the matching fakes, with 0 meaning
// success. The other counters record what the driver called.
int lookup_error, getattr_error, size_error, comp_error, opens, closes, syncs, biodones;
int configured_disks, wedges;
// The component's 64 sectors as they lie on the medium, that is, encrypted. VOP_STRATEGY copies to
// and from here.
alignas(8) uint8_t media[64 * DEV_BSIZE];

struct device devs[2];
bool attached[2];

// One static path buffer with its own storage, so a single path can be live at a time and
// pathbuf_destroy has nothing to free.
struct pb {
	struct pathbuf pb;
	char path[64];
} the_pb;

// Minors run MAXPARTITIONS to a unit, and the raw partition is picked within them. Major 4 is the
// one bdevsw_lookup_major reports.
dev_t
raw(int unit)
{
	return makedev(4, (uint32_t)(unit * MAXPARTITIONS + RAW_PART));
}

uint8_t key[32];
char alg[32], ivm[32];
const char comp_path[] = "/dev/wd0d";
struct cgd_ioctl ci;

// Configures unit 0 and returns the driver's error. The ioctl carries addresses in 32-bit fields,
// so the strings, path and key must lie where a pointer fits in 32 bits. The key length is in
// bits, and a block size of -1 leaves it to the cipher.
int
config(const char *a, const char *iv, uint32_t keylen, int32_t blocksize, int fflag = FWRITE)
{
	strlcpy(alg, a, sizeof(alg));
	strlcpy(ivm, iv, sizeof(ivm));
	memset(&ci, 0, sizeof(ci));
	ci.ci_disk = (uint32_t)(uintptr_t)comp_path;
	ci.ci_alg = (uint32_t)(uintptr_t)alg;
	ci.ci_ivmethod = (uint32_t)(uintptr_t)ivm;
	ci.ci_keylen = keylen;
	ci.ci_key = (uint32_t)(uintptr_t)key;
	ci.ci_blocksize = blocksize;
	return cgd_cdevsw.d_ioctl(raw(0), CGDIOCCONFIG, &ci, fflag, curlwp);
}

int
unconfig(void)
{
	return cgd_cdevsw.d_ioctl(raw(0), CGDIOCUNCONFIG, &ci, FWRITE, curlwp);
}

// Four sectors at most for one request. The alignment matters, because the driver refuses a
// misaligned buffer, as a later test shows with data + 2.
alignas(8) uint8_t data[4 * DEV_BSIZE];
struct buf req;

// Issues one request on the raw partition and returns with it finished, since the fake component
// completes inside VOP_STRATEGY. Callers can therefore check req, data and biodones at once.
// Clearing biodones lets them see that the request completed exactly once.
void
io(daddr_t blkno, int blks, bool read, int unit = 0)
{
	memset(&req, 0, sizeof(req));
	req.b_dev = raw(unit);
	req.b_blkno = blkno;
	req.b_bcount = blks * DEV_BSIZE;
	req.b_data = data;
	req.b_flags = read ? B_READ : B_WRITE;
	biodones = 0;
	cgd_bdevsw.d_strategy(&req);
}

// Clears the injected errors and the open, close and sync counts. It leaves configured_disks and
// wedges alone: these return to zero only when each configuration is undone.
void
setup(void)
{
	mem_fixture_init();
	cgd_cd.cd_name = "cgd";
	comp_nsec = 64;
	lookup_error = getattr_error = size_error = comp_error = 0;
	opens = closes = syncs = 0;
	// The first 16 bytes are 1 to 16, the 128-bit key under which the expected ciphertexts of the
	// sector test were made.
	for (int i = 0; i < 16; i++)
		key[i] = (uint8_t)(i + 1);
	// The unit exists once opened.
	KT_EXPECT_EQ(cgd_bdevsw.d_open(raw(0), FREAD, 0, curlwp), 0);
}

int
hexval(char c)
{
	return c <= '9' ? c - '0' : c - 'a' + 10;
}

// Compares as many bytes as the string spells: 32 digits check one 16-byte block. The digits must
// come in pairs, since the loop steps by two and looks for the end only at the first of each pair.
bool
bytes_are(const uint8_t *p, const char *hex)
{
	for (; hex[0] != '\0'; hex += 2, p++)
		if (*p != (uint8_t)(hexval(hex[0]) << 4 | hexval(hex[1])))
			return false;
	return true;
}

} // namespace

// The kernel around the driver, as far as it reaches.

int
cgd_test_copyin(const void *uaddr, void *kaddr, size_t len)
{
	// User addresses are ordinary addresses here, so the copy cannot fault and the error path of a
	// bad address is not exercised.
	memcpy(kaddr, uaddr, len);
	return 0;
}

// The count includes the terminating zero, so "aes-cbc" needs 8 bytes and reports 8. A string that
// does not fit is refused whole and never truncated.
int
cgd_test_copyinstr(const void *uaddr, void *kaddr, size_t len, size_t *done)
{
	size_t n = strlen((const char *)uaddr) + 1;
	if (n > len)
		return ENAMETOOLONG;
	memcpy(kaddr, uaddr, n);
	if (done != nullptr)
		*done = n;
	return 0;
}

int
pathbuf_copyin(const char *path, struct pathbuf **pbp)
{
	strlcpy(the_pb.path, path, sizeof(the_pb.path));
	the_pb.pb.pb_path = the_pb.path;
	*pbp = &the_pb.pb;
	return 0;
}

void pathbuf_destroy(struct pathbuf *) {}

// An injected error wins over the path check. opens rises only on success, so a failed lookup
// needs no close, and tests can demand that closes equals opens.
int
dk_lookup(struct pathbuf *pb, struct lwp *, struct vnode **vpp)
{
	if (lookup_error != 0 || strcmp(pb->pb_path, comp_path) != 0)
		return lookup_error != 0 ? lookup_error : ENXIO;
	opens++;
	*vpp = &comp;
	return 0;
}

// The component must be closed with the same read-write flags each time, whichever path gave it
// up.
int
vn_close(struct vnode *vp, int flags, kauth_cred_t)
{
	KT_EXPECT(vp == &comp);
	KT_EXPECT_EQ(flags, FREAD | FWRITE);
	closes++;
	return 0;
}

int vn_lock(struct vnode *, int) { return 0; }
int VOP_UNLOCK(struct vnode *) { return 0; }

// The device number is filled in even when an error is returned. VOP_STRATEGY later expects it in
// each request the driver sends down.
int
VOP_GETATTR(struct vnode *, struct vattr *va, kauth_cred_t)
{
	va->va_rdev = makedev(0, 3);
	return getattr_error;
}

// A size of zero with no error is a separate case from size_error: the driver answers it with
// ENODEV.
int
getdisksize(struct vnode *, uint64_t *nsec, unsigned *secsize)
{
	*nsec = comp_nsec;
	*secsize = 512;
	return size_error;
}

// The only ioctl the driver may pass to the component is the cache flush.
int
VOP_IOCTL(struct vnode *vp, u_long cmd, void *, int, kauth_cred_t)
{
	KT_EXPECT(vp == &comp);
	KT_EXPECT_EQ(cmd, DIOCSYNCCACHE);
	syncs++;
	return 0;
}

void vn_output_start(struct vnode *) {}

// Completes the request before returning. The callback comes last and bp is not used after it,
// because the callback may hand the buffer back to putiobuf. A failing component moves no data.
int
VOP_STRATEGY(struct vnode *vp, struct buf *bp)
{
	KT_EXPECT(vp == &comp);
	KT_EXPECT_EQ(bp->b_dev, makedev(0, 3));
	KT_EXPECT_LE(bp->b_blkno + bp->b_bcount / DEV_BSIZE, 64);
	if (comp_error != 0)
		bp->b_error = comp_error;
	else if (bp->b_flags & B_READ)
		memcpy(bp->b_data, media + bp->b_blkno * DEV_BSIZE, (size_t)bp->b_bcount);
	else
		memcpy(media + bp->b_blkno * DEV_BSIZE, bp->b_data, (size_t)bp->b_bcount);
	bp->b_iodone(bp);
	return 0;
}

// The buffer comes zeroed, so the driver starts from a clear b_error and clear flags.
struct buf *
getiobuf(struct vnode *, bool)
{
	return (struct buf *)kmem_zalloc(sizeof(struct buf), KM_SLEEP);
}

void
putiobuf(struct buf *bp)
{
	kmem_free(bp, sizeof(*bp));
}

// Only the caller's request may end here. The driver's own buffers to the component finish through
// their b_iodone.
void
biodone(struct buf *bp)
{
	KT_EXPECT(bp == &req);
	biodones++;
}

// The generic disk routines: requests go straight to the driver's start.
void
dk_sc_init(struct dk_unitstate *dksc, void *sc, const char *name)
{
	// Clearing the state also clears DK_CONFIGURED, so a unit is unconfigured until the driver
	// sets the flag.
	memset(dksc, 0, sizeof(*dksc));
	dksc->sc_device = sc;
	strlcpy(dksc->sc_unitname, name, sizeof(dksc->sc_unitname));
}

// There is no queue and no partition offset: the block number is used as it stands. An
// unconfigured unit fails with the whole count left over, and a configured one must accept the
// request at once.
void
dk_strategy(const struct dk_intf *di, struct dk_unitstate *dksc, struct buf *bp)
{
	if (!(dksc->sc_flags & DK_CONFIGURED)) {
		bp->b_error = ENXIO;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	bp->b_rawblkno = bp->b_blkno;
	KT_EXPECT_EQ(di->di_diskstart(dksc, bp), 0);
}

// Remembers the state of the last unit opened, which gives a test access to the disk's open masks
// inside the driver's private data.
struct dk_unitstate *opened_dksc;
int close_error, dk_closes;
// The open masks are not touched here, so the tests that need a partition open set the bits
// themselves.
int
dk_open(const struct dk_intf *, struct dk_unitstate *dksc, dev_t, int, int, struct lwp *)
{
	opened_dksc = dksc;
	return 0;
}
int
dk_close(const struct dk_intf *, struct dk_unitstate *, dev_t, int, int, struct lwp *)
{
	dk_closes++;
	return close_error;
}
// ENOTTY here, 77 and EFAULT below are markers: the driver's own refusals are ENXIO and -1, so a
// test can tell a call that was passed on from one the driver answered.
int dk_ioctl(const struct dk_intf *, struct dk_unitstate *, dev_t, u_long, void *, int, struct lwp *) { return ENOTTY; }
int dk_size(const struct dk_intf *, struct dk_unitstate *, dev_t) { return 77; }
int dk_dump(const struct dk_intf *, struct dk_unitstate *, dev_t, daddr_t, void *, size_t) { return EFAULT; }
void dk_iodone(const struct dk_intf *, struct dk_unitstate *) {}
void dk_getdisklabel(const struct dk_intf *, struct dk_unitstate *, dev_t) {}

void disk_init(struct disk *, const char *, const struct dkdriver *) {}
// Attach and detach must balance, so the count is 1 while a unit is configured and 0 afterwards.
void disk_attach(struct disk *) { configured_disks++; }
void disk_detach(struct disk *) { configured_disks--; }
void disk_destroy(struct disk *) {}
void disk_busy(struct disk *) {}
// Starts at -1, which no request produces, so a missing call cannot pass for a zero count.
long unbusy_bytes = -1;
int unbusy_read = -1, unbusies;
void
disk_unbusy(struct disk *, long bytes, int read)
{
	unbusies++;
	unbusy_bytes = bytes;
	unbusy_read = read;
}
// Discovery on configuring and deletion on unconfiguring cancel out, which a test checks as wedges
// being 0.
void dkwedge_delall(struct disk *) { wedges--; }
void dkwedge_discover(struct disk *) { wedges++; }

// Just a non-null address. The queue routines here never look through it.
struct bufq_state *the_queue = (struct bufq_state *)&the_pb;
int
bufq_alloc(struct bufq_state **bq, const char *, int)
{
	*bq = the_queue;
	return 0;
}
void bufq_drain(struct bufq_state *) {}
void bufq_free(struct bufq_state *) {}

int bdevsw_lookup_major(const struct bdevsw *) { return 4; }

// Null for a unit out of range or not attached, which the driver's entry points turn into ENXIO
// or, for the size, -1.
void *
device_lookup_private(struct cfdriver *cd, int unit)
{
	KT_EXPECT(cd == &cgd_cd);
	return unit >= 0 && unit < 2 && attached[unit] ? devs[unit].dv_private : nullptr;
}

// Units 0 and 1 can be made, and unit 2 is refused so that a failing open can be tested. The
// private area is zeroed and the attach routine run before the unit becomes visible to
// device_lookup_private.
device_t
config_attach_pseudo(cfdata_t cf)
{
	int unit = cf->cf_unit;
	if (unit < 0 || unit >= 2)
		return nullptr;
	struct device *d = &devs[unit];
	d->dv_unit = unit;
	d->dv_cfdata = cf;
	d->dv_private = kmem_zalloc(cgd_ca.ca_devsize, KM_SLEEP);
	cgd_ca.ca_attach(nullptr, d, nullptr);
	attached[unit] = true;
	return d;
}

// The private data is freed only once the driver agreed to detach. After EBUSY the unit stays
// attached with its state intact.
int
config_detach(device_t d, int flags)
{
	int error = cgd_ca.ca_detach(d, flags);
	if (error == 0) {
		attached[d->dv_unit] = false;
		kmem_free(d->dv_private, cgd_ca.ca_devsize);
	}
	return error;
}

void *device_private(device_t d) { return d->dv_private; }
int device_unit(device_t d) { return d->dv_unit; }
cfdata_t device_cfdata(device_t d) { return d->dv_cfdata; }
const char *device_xname(device_t) { return "cgd0"; }
int config_cfattach_attach(const char *, struct cfattach *) { return 0; }
bool pmf_device_register1(device_t, bool (*)(device_t, const pmf_qual_t *),
    bool (*)(device_t, const pmf_qual_t *), bool (*)(device_t, int)) { return true; }
void pmf_device_deregister(device_t) {}
// Success without any transfer, so the raw read and write tests can pass a null uio and still see
// whether the driver let them through.
int physio(void (*)(struct buf *), struct buf *, dev_t, int, void (*)(struct buf *), struct uio *) { return 0; }
void minphys(struct buf *) {}

KTEST(cgd, sectors_are_encrypted_under_the_iv_of_their_number)
{
	setup();
	// Blocks of the IV: 16 bytes for encblkno1, 128 for encblkno8 (and
	// plain encblkno), the cipher's block size taken as bytes.
	static const struct {
		// For each method, the first and last 16 bytes of sectors 5 and 6. A last block depends on
		// the whole sector before it through the chaining, so two blocks stand for the full 512
		// bytes.
		const char *ivmethod;
		const char *s5_first, *s5_last, *s6_first, *s6_last;
	} cases[] = {
		{"encblkno1", "0fda75dc9c5887df7d1d5f2ceb51ca2b", "c01a9e6570cbc05f45ad09d85d677afb",
		    "324d38aa35b62463783abec9ebf68b5a", "a98a2ef45ce21049cea61f51722f9be4"},
		{"encblkno8", "42b48b61290525b71698ad2293b8079e", "588782a498fe8722fc195f70e963859d",
		    "6e76afca5e44cf1169241df7428490b2", "39c535ab76c16b8813eb6b4a8c667bb1"},
		{"encblkno", "42b48b61290525b71698ad2293b8079e", "588782a498fe8722fc195f70e963859d",
		    "6e76afca5e44cf1169241df7428490b2", "39c535ab76c16b8813eb6b4a8c667bb1"},
	};
	for (const auto &c : cases) {
		// Zeroed so that a write straying into sector 4 or 7 shows up below.
		memset(media, 0, sizeof(media));
		KT_ASSERT_EQ(config("aes-cbc", c.ivmethod, 128, -1), 0);
		KT_EXPECT_EQ(opens, 1);
		KT_EXPECT_EQ(configured_disks, 1);
		// The pattern repeats every 256 bytes, so both sectors hold the same plaintext. Their
		// ciphertexts therefore differ only because the IV follows the sector number.
		for (int i = 0; i < 2 * DEV_BSIZE; i++)
			data[i] = (uint8_t)(i * 7 + 3);
		io(5, 2, false);
		KT_EXPECT_EQ(biodones, 1);
		KT_EXPECT_EQ(req.b_resid, 0);
		// The caller's buffer is left in the clear.
		KT_EXPECT_EQ(data[1], 10);
		KT_EXPECT(bytes_are(media + 5 * DEV_BSIZE, c.s5_first));
		KT_EXPECT(bytes_are(media + 6 * DEV_BSIZE - 16, c.s5_last));
		KT_EXPECT(bytes_are(media + 6 * DEV_BSIZE, c.s6_first));
		KT_EXPECT(bytes_are(media + 7 * DEV_BSIZE - 16, c.s6_last));
		KT_EXPECT_EQ(media[4 * DEV_BSIZE + 511], 0);
		KT_EXPECT_EQ(media[7 * DEV_BSIZE], 0);

		// Read back, one sector at a time and both at once.
		memset(data, 0, sizeof(data));
		// Sector 6 on its own must decrypt as it was written in the second half of a pair, so the
		// IV follows the number on the disk and not the place in the request. The ends are 3 and
		// 252.
		io(6, 1, true);
		KT_EXPECT_EQ(biodones, 1);
		KT_EXPECT_EQ(data[0], (uint8_t)(512 * 7 + 3));
		KT_EXPECT_EQ(data[511], (uint8_t)(1023 * 7 + 3));
		memset(data, 0, sizeof(data));
		io(5, 2, true);
		for (int i = 0; i < 2 * DEV_BSIZE; i++)
			if (data[i] != (uint8_t)(i * 7 + 3)) {
				ktest_fail_values(__FILE__, __LINE__, c.ivmethod, i, data[i]);
				break;
			}
		KT_EXPECT_EQ(unconfig(), 0);
		KT_EXPECT_EQ(closes, 1);
		KT_EXPECT_EQ(configured_disks, 0);
		KT_EXPECT_EQ(wedges, 0);
		// The loop expects exactly one open and one close for each method.
		opens = closes = 0;
	}
}

KTEST(cgd, configurations_refused_close_the_component)
{
	setup();
	// lookup, getattr and size are errors to inject at successive steps of configuring, nsec is
	// the component's size, and error is the expected result, 0 for a configuration that must be
	// taken. One sector is enough for a component.
	static const struct {
		const char *alg, *iv;
		uint32_t keylen;
		int32_t blocksize;
		int lookup, getattr, size;
		uint64_t nsec;
		int error;
	} cases[] = {
		{"aes-cbc", "encblkno1", 128, -1, ENOENT, 0, 0, 64, ENOENT},
		{"aes-cbc", "encblkno1", 128, -1, 0, EACCES, 0, 64, EACCES},
		{"aes-cbc", "encblkno1", 128, -1, 0, 0, EIO, 64, EIO},
		{"aes-cbc", "encblkno1", 128, -1, 0, 0, 0, 0, ENODEV},
		{"aes-xts", "encblkno1", 128, -1, 0, 0, 0, 64, EINVAL},
		{"aes-cbc", "encblkno2", 128, -1, 0, 0, 0, 64, EINVAL},
		{"aes-cbc", "", 128, -1, 0, 0, 0, 64, EINVAL},
		{"aes-cbc", "encblkno1", 127, -1, 0, 0, 0, 64, EINVAL},
		{"aes-cbc", "encblkno1", 128, 64, 0, 0, 0, 64, EINVAL},
		{"aes-cbc", "encblkno1", 8192, -1, 0, 0, 0, 64, EINVAL},
		{"3des-cbc", "encblkno1", 192, -1, 0, 0, 0, 64, 0},
		{"blowfish-cbc", "encblkno8", 448, 64, 0, 0, 0, 1, 0},
		{"aes-cbc", "encblkno1", 256, 128, 0, 0, 0, 64, 0},
	};
	for (const auto &c : cases) {
		opens = closes = 0;
		lookup_error = c.lookup;
		getattr_error = c.getattr;
		size_error = c.size;
		comp_nsec = c.nsec;
		int error = config(c.alg, c.iv, c.keylen, c.blocksize);
		if (error != c.error)
			ktest_fail_strings(__FILE__, __LINE__, "config", c.alg, c.iv);
		KT_EXPECT_EQ(error, c.error);
		if (error == 0) {
			// A second configuration is refused before the component is looked up again: opens
			// must still be 1 below.
			KT_EXPECT_EQ(config(c.alg, c.iv, c.keylen, c.blocksize), EBUSY);
			KT_EXPECT_EQ(unconfig(), 0);
		}
		// Whatever step fails after the lookup, the component has been opened once and must be
		// closed once.
		KT_EXPECT_EQ(opens, c.lookup == 0 ? 1 : 0);
		KT_EXPECT_EQ(closes, opens);
		KT_EXPECT_EQ(configured_disks, 0);
	}
	// With the injected errors gone, EBADF below can only come from the missing write mode.
	lookup_error = getattr_error = size_error = 0;
	comp_nsec = 64;
	KT_EXPECT_EQ(config("aes-cbc", "encblkno1", 128, -1, FREAD), EBADF);
	KT_EXPECT_EQ(unconfig(), ENXIO);
}

KTEST(cgd, requests_and_ioctls_of_a_configured_unit)
{
	setup();
	// Not configured yet, so the request fails but still completes once.
	io(0, 1, true);
	KT_EXPECT_EQ(req.b_error, ENXIO);
	KT_EXPECT_EQ(biodones, 1);
	int flush = 1;
	KT_EXPECT_EQ(cgd_cdevsw.d_ioctl(raw(0), DIOCSYNCCACHE, &flush, FWRITE, curlwp), ENXIO);
	// Raw reads and writes need a configured unit.
	KT_EXPECT_EQ(cgd_cdevsw.d_read(raw(0), nullptr, 0), ENXIO);
	KT_EXPECT_EQ(cgd_cdevsw.d_write(raw(0), nullptr, 0), ENXIO);
	KT_EXPECT_EQ(cgd_cdevsw.d_write(raw(1), nullptr, 0), ENXIO);
	KT_ASSERT_EQ(config("aes-cbc", "encblkno1", 128, -1), 0);
	// Refused for lack of write mode without reaching the component, since syncs is 1 after both
	// calls.
	KT_EXPECT_EQ(cgd_cdevsw.d_ioctl(raw(0), DIOCSYNCCACHE, &flush, FREAD, curlwp), EBADF);
	KT_EXPECT_EQ(cgd_cdevsw.d_ioctl(raw(0), DIOCSYNCCACHE, &flush, FWRITE, curlwp), 0);
	KT_EXPECT_EQ(syncs, 1);
	KT_EXPECT_EQ(cgd_cdevsw.d_read(raw(0), nullptr, 0), 0);
	KT_EXPECT_EQ(cgd_cdevsw.d_write(raw(0), nullptr, 0), 0);
	// ENOTTY is the generic routine's answer, so the driver passed on a command it does not
	// handle. The absent unit is refused before that.
	KT_EXPECT_EQ(cgd_cdevsw.d_ioctl(raw(0), DIOCGDINFO, &flush, FREAD, curlwp), ENOTTY);
	KT_EXPECT_EQ(cgd_cdevsw.d_ioctl(raw(1), DIOCGDINFO, &flush, FREAD, curlwp), ENXIO);

	// Requests the disk cannot take whole sectors of: refused.
	io(-1, 1, true);
	KT_EXPECT_EQ(req.b_error, EINVAL);
	KT_EXPECT_EQ(req.b_resid, DEV_BSIZE);
	KT_EXPECT_EQ(biodones, 1);
	// Built by hand because io() makes whole sectors only, and 100 bytes is not one.
	memset(&req, 0, sizeof(req));
	req.b_dev = raw(0);
	req.b_bcount = 100;
	req.b_data = data;
	req.b_flags = B_READ;
	biodones = 0;
	cgd_bdevsw.d_strategy(&req);
	KT_EXPECT_EQ(req.b_error, EINVAL);
	req.b_bcount = DEV_BSIZE;
	// A whole sector now, but two bytes off the alignment. The old error is cleared so that EINVAL
	// must come from this request, while biodones runs on to 2.
	req.b_data = data + 2;
	req.b_error = 0;
	cgd_bdevsw.d_strategy(&req);
	KT_EXPECT_EQ(req.b_error, EINVAL);
	KT_EXPECT_EQ(biodones, 2);
	io(0, 1, true, 1);
	KT_EXPECT_EQ(req.b_error, ENXIO);

	// A failed component read fails the whole request.
	comp_error = EIO;
	// The caller sees the component's error, the full 1024 bytes as left over, and a single
	// completion.
	io(3, 2, true);
	KT_EXPECT_EQ(req.b_error, EIO);
	KT_EXPECT_EQ(req.b_resid, 2 * DEV_BSIZE);
	KT_EXPECT_EQ(biodones, 1);
	comp_error = 0;

	KT_EXPECT_EQ(unconfig(), 0);
	KT_EXPECT_EQ(closes, 1);
}

// The disk statistics of each request; closes, sizes and dumps of units
// there or not; the last close of a unit not configured detaches it; a
// unit with partitions open stays.
KTEST(cgd, statistics_closes_and_detach)
{
	setup();
	KT_ASSERT_EQ(config("aes-cbc", "encblkno1", 128, -1), 0);
	static const struct {
		daddr_t blkno;
		int blks;
		bool read;
		int comp_error;
		// The bytes the statistics must be charged with: the full length on success and none on
		// error.
		long bytes;
	} cases[] = {
		{0, 2, true, 0, 2 * DEV_BSIZE},
		{5, 1, false, 0, DEV_BSIZE},
		{3, 2, true, EIO, 0},
		{7, 3, false, EIO, 0},
	};
	for (const auto &c : cases) {
		comp_error = c.comp_error;
		unbusies = 0;
		io(c.blkno, c.blks, c.read);
		KT_EXPECT_EQ(req.b_error, c.comp_error);
		KT_EXPECT_EQ(unbusies, 1);
		KT_EXPECT_EQ(unbusy_bytes, c.bytes);
		// The direction is passed on as the flag itself, so a read gives B_READ and not 1.
		KT_EXPECT_EQ(unbusy_read, c.read ? B_READ : 0);
	}
	comp_error = 0;

	// Sizes and dumps go to the generic routines for units there.
	KT_EXPECT_EQ(cgd_bdevsw.d_psize(raw(0)), 77);
	KT_EXPECT_EQ(cgd_bdevsw.d_psize(raw(1)), -1);
	KT_EXPECT_EQ(cgd_bdevsw.d_dump(raw(0), 0, data, DEV_BSIZE), EFAULT);
	KT_EXPECT_EQ(cgd_bdevsw.d_dump(raw(1), 0, data, DEV_BSIZE), ENXIO);

	// Detach refused while another partition is open, or the raw one both
	// ways; taken, it unconfigures.
	struct disk *dk = &opened_dksc->sc_dkdev;
	// The masks hold one bit for each partition: here partition 0, and next the raw partition in
	// both the block and the character mask.
	dk->dk_openmask = 1 << 0;
	KT_EXPECT_EQ(cgd_ca.ca_detach(&devs[0], 0), EBUSY);
	dk->dk_openmask = dk->dk_bopenmask = dk->dk_copenmask = 1 << RAW_PART;
	KT_EXPECT_EQ(cgd_ca.ca_detach(&devs[0], 0), EBUSY);
	// Nothing else clears these bits, and any left over would keep the last close below from
	// detaching the unit.
	dk->dk_copenmask = 0;
	dk->dk_openmask = 0;
	dk->dk_bopenmask = 0;

	// A unit the configuration cannot make does not open.
	KT_EXPECT_EQ(cgd_bdevsw.d_open(raw(2), FREAD, S_IFBLK, curlwp), ENXIO);

	// Closes: of a unit not there; one failing; of a configured unit,
	// which stays.
	dk_closes = 0;
	KT_EXPECT_EQ(cgd_bdevsw.d_close(raw(1), FREAD, S_IFBLK, curlwp), ENXIO);
	KT_EXPECT_EQ(dk_closes, 0);
	close_error = EIO;
	KT_EXPECT_EQ(cgd_bdevsw.d_close(raw(0), FREAD, S_IFBLK, curlwp), EIO);
	close_error = 0;
	// The close succeeds this time, but the configuration holds the unit, so it stays attached.
	KT_EXPECT_EQ(cgd_bdevsw.d_close(raw(0), FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT(attached[0]);
	KT_EXPECT_EQ(unconfig(), 0);
	KT_EXPECT_EQ(closes, 1);
	// Not configured: the close detaches it, and the unit is gone.
	KT_EXPECT_EQ(cgd_bdevsw.d_close(raw(0), FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT(!attached[0]);
	KT_EXPECT_EQ(cgd_bdevsw.d_psize(raw(0)), -1);

	// Detaching a configured unit closes its component; the raw partition
	// open one way does not hold it.
	setup();
	KT_ASSERT_EQ(config("aes-cbc", "encblkno1", 128, -1), 0);
	// The detach freed the old private data and setup() opened a new unit, so the earlier dk no
	// longer points at a live disk and must be fetched again.
	dk = &opened_dksc->sc_dkdev;
	dk->dk_openmask = dk->dk_bopenmask = 1 << RAW_PART;
	// Goes through config_detach and not straight to the driver, so that the private data is freed
	// and the unit marked gone.
	KT_EXPECT_EQ(config_detach(&devs[0], 0), 0);
	KT_EXPECT_EQ(closes, 1);
	KT_EXPECT(!attached[0]);
}
