// The encrypted disk "cgd": every 512-byte sector is stored on a component
// disk encrypted in CBC mode under an IV derived from its sector number.
// Partitions, label and queue are the generic disk-driver routines'.

#include "dev/cgd/cgdvar.h"
#include "dev/dkvar.h"
#include "sys/types.h"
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
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/namei.h"
#include "sys/pmf.h"
#include "sys/syslog.h"
#include "sys/vnode.h"
#include "kern/kern_physio.h"
#include "machine/intr.h"
#include "sys/module.h"
#include "lib/libkern/libkern.h"

// Maps each 512-byte sector of a virtual disk onto the same sector of a component disk,
// enciphering writes and deciphering reads. A unit is created when it is first opened, and
// CGDIOCCONFIG then gives it a component vnode, a keyed cipher and an IV rule. Transfers go from
// cgdstrategy through the generic dk layer to cgdstart, which sends a second buffer to the
// component, and finish in cgdiodone. DK_CONFIGURED in sc_dksc.sc_flags says whether the vnode,
// key, queue and write buffer in the softc exist. cgd_ioctl_clr releases them, and closing an
// unconfigured unit detaches it.
extern struct cfdriver cgd_cd;
extern const struct bdevsw cgd_bdevsw;
extern const struct cdevsw cgd_cdevsw;

namespace {

// Bytes in the one write buffer a configured unit keeps; larger writes allocate their own in
// cgdstart.
constexpr size_t MAXBUF = 65536;
// In bytes. It is also the size of the scratch buffer that cgd_ioctl_set reuses for the path,
// cipher name, IV method and key.
constexpr size_t CGD_MAXKEY = 1024;
// Checked against the cipher's block size in bits, yet it also sizes numbuf in cgd_cipher in
// bytes, because a divisor of 1 turns a 128-bit block into a 128-byte buffer.
constexpr size_t CGD_MAXBLOCK = 128;	// bits

struct cgd_softc {
	device_t sc_dev;
	struct dk_unitstate sc_dksc;
	struct vnode *sc_tvn;
	dev_t	sc_tdev;
	// Kernel copy of the component path. sc_tpathlen counts the terminating NUL and is the size
	// kmem_free must be given.
	char	*sc_tpath;
	size_t	sc_tpathlen;
	void	*sc_data;
	// Nonzero from the moment cgdstart gives sc_data to a write until cgdiodone finishes that
	// write, so one write at a time holds the buffer.
	int	sc_data_used;
	size_t	sc_blocksize;	// bytes of the IV derivation
	void	*sc_priv;
	const struct cryptfuncs *sc_cfuncs;
};

// The divisor turns the cipher's block size in bits into the number of bytes enciphered to make an
// IV. For AES with 128 bits, divisor 1 gives 128 bytes, or eight cipher blocks, and divisor 8
// gives 16 bytes, or one block. The result shapes what is on the disk, so changing a divisor makes
// data already written unreadable.
const struct {
	const char *name;
	int divisor;
} encblkno[] = {
	{"encblkno", 1},
	{"encblkno8", 1},
	{"encblkno1", 8},
};

int cgdopen(dev_t, int, int, struct lwp *);
int cgdclose(dev_t, int, int, struct lwp *);
void cgdstrategy(struct buf *);
int cgdstart(struct dk_unitstate *, struct buf *);

const struct dk_intf the_dkintf = {17, "cgd", cgdopen, cgdclose, cgdstrategy, cgdstart};
const struct dkdriver cgddkdriver = {cgdstrategy, minphys};

int
cgd_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
cgd_attach(device_t, device_t self, void *)
{
	struct cgd_softc *sc = (struct cgd_softc *)device_private(self);
	sc->sc_dev = self;
	// The softc goes in as the device pointer that cgdstart later reads back from sc_device.
	dk_sc_init(&sc->sc_dksc, sc, device_xname(self));
	disk_init(&sc->sc_dksc.sc_dkdev, sc->sc_dksc.sc_unitname, &cgddkdriver);
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error("%s: unable to register power management hooks\n", device_xname(self));
}

int cgd_ioctl_clr(struct cgd_softc *, struct lwp *);

// Refuses while a partition other than the raw one is open, or while the raw one is open as both
// block and character device. A single kind of raw open is tolerated. A configured unit is
// unconfigured first, so its key and vnode are released before the softc goes.
int
cgd_detach(device_t self, int)
{
	struct cgd_softc *sc = (struct cgd_softc *)device_private(self);
	struct disk *dk = &sc->sc_dksc.sc_dkdev;
	if ((dk->dk_openmask & ~(1 << RAW_PART)) != 0 ||
	    ((dk->dk_bopenmask & (1 << RAW_PART)) && (dk->dk_copenmask & (1 << RAW_PART))))
		return EBUSY;
	if (sc->sc_dksc.sc_flags & DK_CONFIGURED) {
		int error = cgd_ioctl_clr(sc, curlwp);
		if (error)
			return error;
	}
	pmf_device_deregister(self);
	disk_destroy(dk);
	return 0;
}

} // namespace

struct cfattach cgd_ca = {"cgd", {}, sizeof(struct cgd_softc), 0x82, cgd_match, cgd_attach,
	cgd_detach, nullptr, nullptr, nullptr};

namespace {

// Finds the unit's softc or attaches a new unit. With MAXPARTITIONS minors per unit, the quotient
// is the unit and the remainder the partition.
struct cgd_softc *
getcgd_softc(dev_t dev)
{
	int unit = (int)(minor(dev) / MAXPARTITIONS);
	struct cgd_softc *sc = (struct cgd_softc *)device_lookup_private(&cgd_cd, unit);
	if (sc != nullptr)
		return sc;
	// This record must live as long as the device does; cgdclose frees it after a successful
	// detach.
	cfdata_t cf = (cfdata_t)kmem_zalloc(sizeof(*cf), KM_SLEEP);
	cf->cf_name = cgd_cd.cd_name;
	cf->cf_atname = cgd_cd.cd_name;
	cf->cf_unit = (short)unit;
	cf->cf_fstate = FSTATE_STARRED;
	device_t self = config_attach_pseudo(cf);
	if (self == nullptr) {
		kmem_free(cf, sizeof(*cf));
		return nullptr;
	}
	return (struct cgd_softc *)device_private(self);
}

// Lookup without creation, for the paths that must not bring a unit into being.
struct cgd_softc *
cgd_lookup(dev_t dev)
{
	int unit = (int)(minor(dev) / MAXPARTITIONS);
	return (struct cgd_softc *)device_lookup_private(&cgd_cd, unit);
}

int
cgdopen(dev_t dev, int flags, int fmt, struct lwp *l)
{
	struct cgd_softc *sc = getcgd_softc(dev);
	if (sc == nullptr)
		return ENXIO;
	return dk_open(&the_dkintf, &sc->sc_dksc, dev, flags, fmt, l);
}

int
cgdclose(dev_t dev, int flags, int fmt, struct lwp *l)
{
	struct cgd_softc *sc = cgd_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	int error = dk_close(&the_dkintf, &sc->sc_dksc, dev, flags, fmt, l);
	if (error)
		return error;
	// An unconfigured unit holds nothing worth keeping, so it is detached here and the next open
	// attaches it afresh. If cgd_detach finds it still open elsewhere, the detach error is
	// returned and the unit stays.
	if (!(sc->sc_dksc.sc_flags & DK_CONFIGURED)) {
		device_t self = sc->sc_dev;
		// Fetched before the detach, after which self may no longer be used.
		cfdata_t cf = device_cfdata(self);
		error = config_detach(self, DETACH_QUIET);
		if (error) {
			aprint_error("%s: unable to detach instance\n", device_xname(self));
			return error;
		}
		kmem_free(cf, sizeof(*cf));
	}
	return 0;
}

// A strategy routine returns nothing, so errors travel in the buffer: the whole count is left as
// residual and the buffer is completed.
void
cgd_fail(struct buf *bp, int error)
{
	bp->b_error = error;
	bp->b_resid = bp->b_bcount;
	biodone(bp);
}

void
cgdstrategy(struct buf *bp)
{
	struct cgd_softc *sc = cgd_lookup(bp->b_dev);
	if (sc == nullptr) {
		cgd_fail(bp, ENXIO);
		return;
	}
	// The cipher works on whole sectors, so 1024 bytes pass and 1000 fail. The data must also be
	// aligned to four bytes.
	if (bp->b_blkno < 0 || bp->b_bcount % DEV_BSIZE != 0 || ((uintptr_t)bp->b_data & 3) != 0) {
		cgd_fail(bp, EINVAL);
		return;
	}
	dk_strategy(&the_dkintf, &sc->sc_dksc, bp);
}

// Each sector's IV is the last cipher block of the zero-IV CBC encryption
// of a B-byte buffer holding the sector number.
void
cgd_cipher(struct cgd_softc *sc, void *dstv, const void *srcv, size_t len, daddr_t blkno, int dir)
{
	uint8_t *dst = (uint8_t *)dstv;
	const uint8_t *src = (const uint8_t *)srcv;
	// Must be at least 8, since eight bytes of sector number are stored below, and at most the
	// size of numbuf. The accepted ciphers and divisors give 8, 16, 64 or 128.
	const size_t B = sc->sc_blocksize;
	uint8_t numbuf[CGD_MAXBLOCK], iv[16];
	for (size_t off = 0; off + DEV_BSIZE <= len; off += DEV_BSIZE, blkno++) {
		memset(numbuf, 0, B);
		// Stored low byte first whatever the host's byte order: sector 0x0102 gives bytes 02 01 00
		// and so on. The order is part of the disk format.
		uint64_t n = (uint64_t)blkno;
		for (int i = 0; i < 8; i++)
			numbuf[i] = (uint8_t)(n >> (8 * i));
		// Cleared for each sector because the data pass below leaves its last ciphertext block in
		// iv.
		memset(iv, 0, sizeof(iv));
		// Enciphers in both directions, since a read must rebuild the IV its write used. The
		// cipher updates iv in place, so on return it holds the last block, ready for the data
		// pass.
		sc->sc_cfuncs->cf_cipher(sc->sc_priv, numbuf, numbuf, B, iv, CGD_CIPHER_ENCRYPT);
		sc->sc_cfuncs->cf_cipher(sc->sc_priv, dst + off, src + off, DEV_BSIZE, iv, dir);
	}
	explicit_memset(numbuf, 0, sizeof(numbuf));
	explicit_memset(iv, 0, sizeof(iv));
}

void cgdiodone(struct buf *);

// Returns 0 once the component has the request, or -1 when memory is short. On -1 the new buffer
// and the busy count are undone and bp is left uncompleted, so the caller still owns it.
int
cgdstart(struct dk_unitstate *dksc, struct buf *bp)
{
	struct cgd_softc *sc = (struct cgd_softc *)dksc->sc_device;
	disk_busy(&dksc->sc_dkdev);
	struct buf *nbp = getiobuf(sc->sc_tvn, false);
	if (nbp == nullptr) {
		disk_unbusy(&dksc->sc_dkdev, 0, bp->b_flags & B_READ);
		return -1;
	}
	void *addr = bp->b_data;
	// A write is enciphered into separate memory because bp's data belongs to the caller and must
	// stay plain. A read needs no copy: ciphertext lands in bp's own memory and cgdiodone
	// deciphers it there.
	if (!(bp->b_flags & B_READ)) {
		if (!sc->sc_data_used && (size_t)bp->b_bcount <= MAXBUF) {
			sc->sc_data_used = 1;
			addr = sc->sc_data;
		} else {
			// Taken when the shared buffer is busy or the write exceeds 65536 bytes. It must not
			// sleep, so failure is an expected outcome.
			addr = kmem_alloc((size_t)bp->b_bcount, KM_NOSLEEP);
			if (addr == nullptr) {
				putiobuf(nbp);
				disk_unbusy(&dksc->sc_dkdev, 0, bp->b_flags & B_READ);
				return -1;
			}
		}
		// The raw block number selects both the IV and the component sector; the two must agree or
		// the read back will not decipher.
		cgd_cipher(sc, addr, bp->b_data, (size_t)bp->b_bcount, bp->b_rawblkno,
		    CGD_CIPHER_ENCRYPT);
	}
	nbp->b_data = addr;
	nbp->b_flags = bp->b_flags;
	// The flags are copied from bp, but the new request must not start out marked done.
	nbp->b_oflags = bp->b_oflags & ~BO_DONE;
	nbp->b_cflags = bp->b_cflags;
	nbp->b_iodone = cgdiodone;
	nbp->b_proc = bp->b_proc;
	nbp->b_blkno = bp->b_rawblkno;
	nbp->b_rawblkno = bp->b_rawblkno;
	// The way back to the original request when cgdiodone runs.
	nbp->b_private = bp;
	nbp->b_bcount = bp->b_bcount;
	nbp->b_bufsize = bp->b_bcount;
	nbp->b_prio = bp->b_prio;
	nbp->b_dev = sc->sc_tdev;
	if (!(nbp->b_flags & B_READ))
		vn_output_start(sc->sc_tvn);
	(void)VOP_STRATEGY(sc->sc_tvn, nbp);
	return 0;
}

// Completes the original request from the component's buffer. The unit is looked up again from bp,
// so it must stay attached while transfers are outstanding.
void
cgdiodone(struct buf *nbp)
{
	struct buf *bp = (struct buf *)nbp->b_private;
	struct cgd_softc *sc = cgd_lookup(bp->b_dev);
	struct dk_unitstate *dksc = &sc->sc_dksc;
	if (nbp->b_error != 0)
		bp->b_error = nbp->b_error;
	if (bp->b_flags & B_READ)
		cgd_cipher(sc, bp->b_data, bp->b_data, (size_t)bp->b_bcount, nbp->b_blkno,
		    CGD_CIPHER_DECRYPT);
	// Differing addresses mean a write that used separate memory: either the shared buffer, which
	// is marked free, or an allocation of exactly b_bcount bytes. For reads both pointers are the
	// same and nothing is released.
	if (nbp->b_data != bp->b_data) {
		if (nbp->b_data == sc->sc_data)
			sc->sc_data_used = 0;
		else
			kmem_free(nbp->b_data, (size_t)nbp->b_bcount);
	}
	putiobuf(nbp);
	// All or nothing: after an error the full count is residual, so disk_unbusy is told that 0
	// bytes moved.
	bp->b_resid = bp->b_error != 0 ? bp->b_bcount : 0;
	int s = splbio();
	disk_unbusy(&dksc->sc_dkdev, bp->b_bcount - bp->b_resid, bp->b_flags & B_READ);
	biodone(bp);
	// Comes after the write buffer has been given back, so a request started from here can take
	// it.
	dk_iodone(&the_dkintf, dksc);
	splx(s);
}

int
cgdread(dev_t dev, struct uio *uio, int)
{
	struct cgd_softc *sc = cgd_lookup(dev);
	if (sc == nullptr || !(sc->sc_dksc.sc_flags & DK_CONFIGURED))
		return ENXIO;
	return physio(cgdstrategy, nullptr, dev, B_READ, minphys, uio);
}

int
cgdwrite(dev_t dev, struct uio *uio, int)
{
	struct cgd_softc *sc = cgd_lookup(dev);
	if (sc == nullptr || !(sc->sc_dksc.sc_flags & DK_CONFIGURED))
		return ENXIO;
	return physio(cgdstrategy, nullptr, dev, B_WRITE, minphys, uio);
}

int
cgdsize(dev_t dev)
{
	struct cgd_softc *sc = cgd_lookup(dev);
	if (sc == nullptr)
		return -1;
	return dk_size(&the_dkintf, &sc->sc_dksc, dev);
}

int
cgddump(dev_t dev, daddr_t blkno, void *va, size_t size)
{
	struct cgd_softc *sc = cgd_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	return dk_dump(&the_dkintf, &sc->sc_dksc, dev, blkno, va, size);
}

// A null lwp is accepted and stands for no credentials.
kauth_cred_t
lcred(struct lwp *l)
{
	return l != nullptr ? l->l_cred : NOCRED;
}

// Configures a unit in two stages. Everything that can fail comes first, and of the softc's fields
// only the path and component device are set meanwhile. Once the cipher is keyed nothing jumps to
// bad, which is why that label closes the vnode and frees the path but has no key schedule to
// destroy.
int
cgd_ioctl_set(struct cgd_softc *sc, struct cgd_ioctl *ci, struct lwp *l)
{
	struct pathbuf *pb;
	int error = pathbuf_copyin((const char *)(uintptr_t)ci->ci_disk, &pb);
	if (error)
		return error;
	struct vnode *vp;
	error = dk_lookup(pb, l, &vp);
	pathbuf_destroy(pb);
	if (error)
		return error;

	char *inbuf = (char *)kmem_zalloc(CGD_MAXKEY, KM_SLEEP);
	void *priv = nullptr;
	const struct cryptfuncs *cf = nullptr;
	struct vattr va;
	uint64_t nsec = 0;
	unsigned secsize = 0;
	size_t keybytes = 0, blocksize = 0, len = 0;
	int divisor = 0;

	// The path is copied in a second time because the pathbuf is gone after the lookup; len
	// includes the NUL.
	error = copyinstr((const void *)(uintptr_t)ci->ci_disk, inbuf, CGD_MAXKEY, &len);
	if (error)
		goto bad;
	sc->sc_tpath = (char *)kmem_alloc(len, KM_SLEEP);
	memcpy(sc->sc_tpath, inbuf, len);
	sc->sc_tpathlen = len;
	vn_lock(vp, LK_SHARED | LK_RETRY);
	error = VOP_GETATTR(vp, &va, lcred(l));
	VOP_UNLOCK(vp);
	if (error)
		goto bad;
	sc->sc_tdev = va.va_rdev;
	error = getdisksize(vp, &nsec, &secsize);
	if (error)
		goto bad;
	if (nsec == 0) {
		error = ENODEV;
		goto bad;
	}

	memset(inbuf, 0, CGD_MAXKEY);
	error = copyinstr((const void *)(uintptr_t)ci->ci_alg, inbuf, 256, nullptr);
	if (error)
		goto bad;
	cf = cryptfuncs_find(inbuf);
	if (cf == nullptr) {
		error = EINVAL;
		goto bad;
	}
	memset(inbuf, 0, CGD_MAXKEY);
	error = copyinstr((const void *)(uintptr_t)ci->ci_ivmethod, inbuf, CGD_MAXKEY, nullptr);
	if (error)
		goto bad;
	for (const auto &e : encblkno)
		if (strcmp(e.name, inbuf) == 0)
			divisor = e.divisor;
	// No divisor in the table is 0, so 0 here means the name matched no entry.
	if (divisor == 0) {
		error = EINVAL;
		goto bad;
	}
	// Rounds up by always adding a byte: 256 bits copies 33 bytes, so the user's buffer must be
	// readable that far. The largest accepted keylen is 8191 bits, giving 1024.
	keybytes = ci->ci_keylen / 8 + 1;
	if (keybytes > CGD_MAXKEY) {
		error = EINVAL;
		goto bad;
	}
	memset(inbuf, 0, CGD_MAXKEY);
	error = copyin((const void *)(uintptr_t)ci->ci_key, inbuf, keybytes);
	if (error)
		goto bad;
	// Sign extension turns -1 into (size_t)-1, the value the cipher init routines test for to
	// choose their default.
	blocksize = (size_t)(ssize_t)ci->ci_blocksize;
	priv = cf->cf_init(ci->ci_keylen, inbuf, &blocksize);
	if (priv != nullptr && blocksize > CGD_MAXBLOCK) {
		log(LOG_WARNING, "cgd: Disallowed cipher with blocksize %zu > %u\n", blocksize,
		    (unsigned)CGD_MAXBLOCK);
		cf->cf_destroy(priv);
		priv = nullptr;
	}
	// Done before the result is tested, so the key leaves this buffer whether or not the cipher
	// accepted it.
	explicit_memset(inbuf, 0, CGD_MAXKEY);
	if (priv == nullptr) {
		error = EINVAL;
		goto bad;
	}
	kmem_free(inbuf, CGD_MAXKEY);

	sc->sc_tvn = vp;
	sc->sc_cfuncs = cf;
	sc->sc_priv = priv;
	sc->sc_blocksize = blocksize / (size_t)divisor;
	{
		struct dk_unitstate *dksc = &sc->sc_dksc;
		dksc->sc_size = (uint32_t)nsec;
		// Invented geometry of 2048 sectors per cylinder: 2097152 sectors give 1024 cylinders.
		dksc->sc_geom = {512, 2048, 1, (uint32_t)(nsec / 2048)};
		bufq_alloc(&dksc->sc_queue, "fcfs", 0);
		sc->sc_data = kmem_alloc(MAXBUF, KM_SLEEP);
		sc->sc_data_used = 0;
		dksc->sc_flags |= DK_CONFIGURED;
		disk_attach(&dksc->sc_dkdev);
		uint32_t bmaj = (uint32_t)bdevsw_lookup_major(&cgd_bdevsw);
		// The label is looked for through this unit's own raw partition, so the vnode, cipher,
		// queue and write buffer must already be in place.
		dk_getdisklabel(&the_dkintf, dksc, makedev(bmaj,
		    (uint32_t)(device_unit(sc->sc_dev) * MAXPARTITIONS + RAW_PART)));
		dkwedge_discover(&dksc->sc_dkdev);
	}
	return 0;

bad:
	// The buffer held key bytes on some of these paths.
	explicit_memset(inbuf, 0, CGD_MAXKEY);
	kmem_free(inbuf, CGD_MAXKEY);
	if (sc->sc_tpath != nullptr) {
		kmem_free(sc->sc_tpath, sc->sc_tpathlen);
		sc->sc_tpath = nullptr;
		sc->sc_tpathlen = 0;
	}
	(void)vn_close(vp, FREAD | FWRITE, lcred(l));
	return error;
}

// Undoes cgd_ioctl_set. The wedges go first, then queued requests are drained at splbio before
// their queue is freed. The cipher is destroyed only after the component is closed, and clearing
// DK_CONFIGURED lets the unit be configured again.
int
cgd_ioctl_clr(struct cgd_softc *sc, struct lwp *l)
{
	struct dk_unitstate *dksc = &sc->sc_dksc;
	if (!(dksc->sc_flags & DK_CONFIGURED))
		return ENXIO;
	dkwedge_delall(&dksc->sc_dkdev);
	int s = splbio();
	bufq_drain(dksc->sc_queue);
	splx(s);
	bufq_free(dksc->sc_queue);
	dksc->sc_queue = nullptr;
	(void)vn_close(sc->sc_tvn, FREAD | FWRITE, lcred(l));
	sc->sc_tvn = nullptr;
	sc->sc_cfuncs->cf_destroy(sc->sc_priv);
	sc->sc_priv = nullptr;
	kmem_free(sc->sc_tpath, sc->sc_tpathlen);
	sc->sc_tpath = nullptr;
	sc->sc_tpathlen = 0;
	kmem_free(sc->sc_data, MAXBUF);
	sc->sc_data = nullptr;
	sc->sc_data_used = 0;
	dksc->sc_flags &= ~DK_CONFIGURED;
	disk_detach(&dksc->sc_dkdev);
	return 0;
}

int
cgdioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct cgd_softc *sc = cgd_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	struct dk_unitstate *dksc = &sc->sc_dksc;
	struct disk *dk = &dksc->sc_dkdev;
	// For partition 3 pmask is 8.
	int part = (int)(minor(dev) % MAXPARTITIONS), pmask = 1 << part;
	switch (cmd) {
	case CGDIOCCONFIG:
	case CGDIOCUNCONFIG:
		if ((flag & FWRITE) == 0)
			return EBADF;
	}
	switch (cmd) {
	case CGDIOCUNCONFIG:
		// The caller's own open is allowed for, but another open partition, or this one open as
		// both block and character device, blocks the request.
		if ((dk->dk_openmask & ~pmask) != 0 ||
		    ((dk->dk_bopenmask & pmask) && (dk->dk_copenmask & pmask)))
			return EBUSY;
		return cgd_ioctl_clr(sc, l);
	case DIOCSYNCCACHE:
		if ((flag & FWRITE) == 0)
			return EBADF;
		// An unconfigured unit has no component to flush.
		if (!(dksc->sc_flags & DK_CONFIGURED))
			return ENXIO;
		return VOP_IOCTL(sc->sc_tvn, cmd, data, flag, lcred(l));
	case CGDIOCCONFIG:
		if (dksc->sc_flags & DK_CONFIGURED)
			return EBUSY;
		return cgd_ioctl_set(sc, (struct cgd_ioctl *)data, l);
	default:
		return dk_ioctl(&the_dkintf, dksc, dev, cmd, data, flag, l);
	}
}

int
cgdpoll(dev_t, int events, struct lwp *)
{
	return events;
}

} // namespace

const struct bdevsw cgd_bdevsw = {cgdopen, cgdclose, cgdstrategy, cgdioctl, cgddump, cgdsize,
	D_DISK};
const struct cdevsw cgd_cdevsw = {cgdopen, cgdclose, cgdread, cgdwrite, cgdioctl, nullptr,
	nullptr, cgdpoll, nullptr, nullptr, D_DISK};
DEVSW_RECORD(cgd, &cgd_bdevsw, &cgd_cdevsw);

// Registers only the attachment; units appear later, through getcgd_softc.
void
cgdattach(int)
{
	if (config_cfattach_attach(cgd_cd.cd_name, &cgd_ca) != 0)
		aprint_error("%s: unable to register cfattach\n", cgd_cd.cd_name);
}

// Its record among the pseudo-devices.
PSEUDO_DEVICE(cgd);

// The driver is linked in and attached by configuration: its module has
// nothing to start or stop.
int
cgd_modcmd(int cmd, void *)
{
	return module_cmd_nothing(cmd);
}

MODULE(MODULE_CLASS_DRIVER, cgd, nullptr);
