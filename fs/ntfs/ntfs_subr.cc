// NTFS records and attributes: the ntnode table, record loading with its
// update-sequence fix-ups, attribute headers and run lists, attribute
// lists into extension records, plain and compressed reads, and writes in
// place. Every length and offset taken from the disk is bounded by the
// record or buffer it lies in.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kmem.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "fs/ntfs/ntfs.h"

// Loads NTFS file records, finds their attributes and moves bytes between those and a buffer or
// uio. An ntnode stands for one record: ntfs_ntlookup finds or makes it, ntfs_ntget and ntfs_ntput
// bracket its busy time, and ntfs_findvattr loads the record on first need. Reads pass from
// ntfs_readattr through ntfs_ntvattrget, which picks the piece covering a VCN, to a walk over its
// runs. Records past the system ones are themselves read from the MFT by that path. An attribute
// obtained this way holds a reference on its ntnode until ntfs_ntvattrrele.
MALLOC_DEFINE(M_NTFSNTNODE, "NTFS ntnode", "NTFS ntnode");
MALLOC_DEFINE(M_NTFSFNODE, "NTFS fnode", "NTFS fnode");
MALLOC_DEFINE(M_NTFSDIR, "NTFS dir", "NTFS dir buffer");
MALLOC_DEFINE(M_NTFSNTVATTR, "NTFS vattr", "NTFS attribute");
MALLOC_DEFINE(M_NTFSRDATA, "NTFS res data", "NTFS resident data");
MALLOC_DEFINE(M_NTFSDECOMP, "NTFS decomp", "NTFS decompression");
MALLOC_DEFINE(M_NTFSRUN, "NTFS vrun", "NTFS run lists");

namespace {

struct ntnode **ntfs_nthashtbl;
// The mask, one less than the number of chains, and not the size.
u_long ntfs_nthash;
// ntfs_nthash_lock guards the table and its chains. ntfs_hashlock is held across the second lookup
// and the insertion in ntfs_ntlookup, and is taken before the other.
kmutex_t ntfs_hashlock, ntfs_nthash_lock;

// A power of two from 16 to 65536, as the mask needs: 5000 desired vnodes give 8192 chains.
u_long
nthash_size(void)
{
	u_long n = 16;
	while (n < (u_long)(desiredvnodes > 0 ? desiredvnodes : 1024) && n < 65536)
		n <<= 1;
	return n;
}

// Joins the low 8 bits and the top 12 bits of the device number, leaving out the 12 between:
// 0x12300045 gives 0x12345.
uint32_t
ntfs_minor(dev_t d)
{
	const uint32_t lo = (uint32_t)d;
	return (lo & 0xFF) | ((lo & 0xFFF00000) >> 12);
}

struct ntnode **
nthashchain(struct ntnode **tbl, u_long mask, dev_t dev, uint64_t ino)
{
	return &tbl[(ntfs_minor(dev) + (uint32_t)ino) & mask];
}

// Returns the ntnode without a reference; callers follow with ntfs_ntget.
struct ntnode *
ntfs_nthashlookup(dev_t dev, uint64_t ino)
{
	mutex_enter(&ntfs_nthash_lock);
	struct ntnode *ip = *nthashchain(ntfs_nthashtbl, ntfs_nthash, dev, ino);
	for (; ip != nullptr; ip = ip->nt_hnext)
		if (ip->nt_ino == ino && ip->nt_dev == dev)
			break;
	mutex_exit(&ntfs_nthash_lock);
	return ip;
}

void
ntfs_nthashins(struct ntnode *ip)
{
	mutex_enter(&ntfs_nthash_lock);
	struct ntnode **h = nthashchain(ntfs_nthashtbl, ntfs_nthash, ip->nt_dev, ip->nt_ino);
	ip->nt_hnext = *h;
	*h = ip;
	ip->nt_flags |= NTFS_NT_HASHED;
	mutex_exit(&ntfs_nthash_lock);
}

void
ntfs_nthashrem(struct ntnode *ip)
{
	mutex_enter(&ntfs_nthash_lock);
	// The flag makes removal harmless for an ntnode that was never inserted or is already out.
	if (ip->nt_flags & NTFS_NT_HASHED) {
		struct ntnode **pp = nthashchain(ntfs_nthashtbl, ntfs_nthash, ip->nt_dev,
		    ip->nt_ino);
		// Walking the links rather than the nodes lets the chain's head be unlinked like any other
		// member.
		for (; *pp != nullptr; pp = &(*pp)->nt_hnext)
			if (*pp == ip) {
				*pp = ip->nt_hnext;
				break;
			}
		ip->nt_hnext = nullptr;
		ip->nt_flags &= ~NTFS_NT_HASHED;
	}
	mutex_exit(&ntfs_nthash_lock);
}

// Source for zeros copied through a uio; it must stay all zero.
uint8_t ntfs_zeros[512];

// Zero bytes to a buffer or a uio.
int
ntfs_putzeros(uint8_t **bufp, size_t n, struct uio *uio)
{
	if (uio == nullptr) {
		memset(*bufp, 0, n);
		*bufp += n;
		return 0;
	}
	// A hole may be far longer than the zero array, so it goes out in pieces: 1200 bytes take 512,
	// 512 and 176.
	while (n > 0) {
		const size_t k = MIN(n, sizeof(ntfs_zeros));
		int error = uiomove(ntfs_zeros, k, uio);
		if (error)
			return error;
		n -= k;
	}
	return 0;
}

// Advances *bufp only for a plain buffer; a uio keeps its own position.
int
ntfs_putbytes(uint8_t **bufp, const void *src, size_t n, struct uio *uio)
{
	if (uio != nullptr)
		return uiomove(const_cast<void *>(src), n, uio);
	memcpy(*bufp, src, n);
	*bufp += n;
	return 0;
}

// Buffers are addressed in DEV_BSIZE units: with 512-byte units, cluster 10 of 4096 bytes is block
// 80.
daddr_t
ntfs_cntobn(const struct ntfs_volume *ntmp, uint64_t cn)
{
	return (daddr_t)(cn * ntmp->nv_cpsize / DEV_BSIZE);
}

// Bytes of the device, one cluster per buffer so a disk position is
// always cached with the cluster size.
int
ntfs_devread(struct ntfs_volume *ntmp, uint64_t off, size_t len, uint8_t *out)
{
	const uint32_t cps = ntmp->nv_cpsize;
	while (len > 0) {
		const uint64_t cn = off / cps;
		const size_t o = (size_t)(off % cps);
		// A request may start and end inside clusters. With 4096-byte clusters, 6000 bytes from
		// 5000 are 3192 bytes of cluster 1 from its byte 904, then 2808 of cluster 2.
		const size_t n = MIN(len, (size_t)cps - o);
		struct buf *bp;
		int error = bread(ntmp->nv_devvp, ntfs_cntobn(ntmp, cn), (int)cps, nullptr, 0, &bp);
		if (error) {
			if (bp != nullptr)
				brelse(bp, 0);
			return error;
		}
		memcpy(out, (uint8_t *)bp->b_data + o, n);
		brelse(bp, 0);
		out += n;
		off += n;
		len -= n;
	}
	return 0;
}

// ntfs_runtovrun stores cluster 0 for a hole. The boot file is the exception, since its data
// really begins at cluster 0.
bool
ntfs_realrun(const struct ntnode *ip, const struct ntvattr *vap, uint64_t r)
{
	return vap->va_runcn[r] != 0 || ip->nt_ino == NTFS_BOOTINO;
}

} // namespace

// Null until ntfs_toupper_use has loaded the table.
uint16_t *ntfs_toupper_tab;

void
ntfs_nthashinit(void)
{
	mutex_init(&ntfs_hashlock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&ntfs_nthash_lock, MUTEX_DEFAULT, IPL_NONE);
	const u_long n = nthash_size();
	ntfs_nthashtbl = (struct ntnode **)kmem_zalloc(n * sizeof(void *), KM_SLEEP);
	ntfs_nthash = n - 1;
}

// Resizes the table for a changed desiredvnodes. The new table is allocated before the lock is
// taken, since that may sleep. Each ntnode is rehashed under the lock, because its chain depends
// on the mask, and table and mask change together.
void
ntfs_nthashreinit(void)
{
	const u_long n = nthash_size();
	struct ntnode **tbl = (struct ntnode **)kmem_zalloc(n * sizeof(void *), KM_SLEEP);
	mutex_enter(&ntfs_nthash_lock);
	struct ntnode **old = ntfs_nthashtbl;
	const u_long oldmask = ntfs_nthash;
	for (u_long i = 0; i <= oldmask; i++) {
		while (old[i] != nullptr) {
			struct ntnode *ip = old[i];
			old[i] = ip->nt_hnext;
			struct ntnode **h = nthashchain(tbl, n - 1, ip->nt_dev, ip->nt_ino);
			ip->nt_hnext = *h;
			*h = ip;
		}
	}
	ntfs_nthashtbl = tbl;
	ntfs_nthash = n - 1;
	mutex_exit(&ntfs_nthash_lock);
	kmem_free(old, (oldmask + 1) * sizeof(void *));
}

// Frees the table but not the ntnodes in it, so the last of them must be gone before this runs.
void
ntfs_nthashdone(void)
{
	kmem_free(ntfs_nthashtbl, (ntfs_nthash + 1) * sizeof(void *));
	ntfs_nthashtbl = nullptr;
	mutex_destroy(&ntfs_nthash_lock);
	mutex_destroy(&ntfs_hashlock);
}

// Makes the caller the one busy holder, waiting if there is another. The count rises before the
// wait, so the holder's ntfs_ntput cannot free the ntnode under a waiter. It is not recursive: a
// thread that already holds the ntnode would wait for itself.
int
ntfs_ntget(struct ntnode *ip)
{
	mutex_enter(&ip->nt_interlock);
	ip->nt_usecount++;
	while (ip->nt_busy)
		cv_wait(&ip->nt_cv, &ip->nt_interlock);
	ip->nt_busy = 1;
	mutex_exit(&ip->nt_interlock);
	return 0;
}

// Returns the ntnode busy and referenced, though its record may not be loaded yet.
int
ntfs_ntlookup(struct ntfs_volume *ntmp, uint64_t ino, struct ntnode **ipp)
{
	struct ntnode *ip = ntfs_nthashlookup(ntmp->nv_dev, ino);
	if (ip != nullptr) {
		ntfs_ntget(ip);
		*ipp = ip;
		return 0;
	}
	// Allocated before ntfs_hashlock because it may sleep. Another thread may insert the same
	// record meanwhile, hence the second lookup, after which the spare is freed.
	struct ntnode *nip = (struct ntnode *)malloc(sizeof(*nip), M_NTFSNTNODE, M_WAITOK | M_ZERO);
	mutex_enter(&ntfs_hashlock);
	ip = ntfs_nthashlookup(ntmp->nv_dev, ino);
	if (ip != nullptr) {
		mutex_exit(&ntfs_hashlock);
		ntfs_ntget(ip);
		free(nip, M_NTFSNTNODE);
		*ipp = ip;
		return 0;
	}
	nip->nt_devvp = ntmp->nv_devvp;
	nip->nt_dev = ntmp->nv_dev;
	nip->nt_vol = ntmp;
	nip->nt_ino = ino;
	cv_init(&nip->nt_cv, "ntfslk");
	mutex_init(&nip->nt_interlock, MUTEX_DEFAULT, IPL_NONE);
	// Made busy before it enters the table, so a thread that finds it there waits until the
	// creator lets go.
	ntfs_ntget(nip);
	ntfs_nthashins(nip);
	mutex_exit(&ntfs_hashlock);
	*ipp = nip;
	return 0;
}

// Ends the busy hold and drops its reference, waking one waiter. At zero it frees the ntnode with
// its attributes. Fnodes hold references of their own, so finding one on the list at that point is
// a panic.
void
ntfs_ntput(struct ntnode *ip)
{
	mutex_enter(&ip->nt_interlock);
	ip->nt_usecount--;
	ip->nt_busy = 0;
	cv_signal(&ip->nt_cv);
	// The count is copied under the interlock; the decision to free rests on that copy.
	const int count = ip->nt_usecount;
	mutex_exit(&ip->nt_interlock);
	if (count > 0)
		return;
	if (count < 0)
		panic("ntfs_ntput: ino: %llu usecount: %d \n", (unsigned long long)ip->nt_ino, count);
	if (ip->nt_fnodes != nullptr)
		panic("ntfs_ntput: ntnode has fnodes");
	ntfs_nthashrem(ip);
	while (ip->nt_attrs != nullptr) {
		struct ntvattr *vap = ip->nt_attrs;
		ip->nt_attrs = vap->va_next;
		ntfs_freentvattr(vap);
	}
	mutex_destroy(&ip->nt_interlock);
	cv_destroy(&ip->nt_cv);
	free(ip, M_NTFSNTNODE);
}

void
ntfs_ntref(struct ntnode *ip)
{
	mutex_enter(&ip->nt_interlock);
	ip->nt_usecount++;
	mutex_exit(&ip->nt_interlock);
}

// Drops a reference without freeing, even at zero: teardown belongs to ntfs_ntput.
void
ntfs_ntrele(struct ntnode *ip)
{
	mutex_enter(&ip->nt_interlock);
	ip->nt_usecount--;
	if (ip->nt_usecount < 0)
		panic("ntfs_ntrele: ino: %llu usecount: %d ", (unsigned long long)ip->nt_ino,
		    ip->nt_usecount);
	mutex_exit(&ip->nt_interlock);
}

// The attribute has no count of its own. The reference is on the ntnode that owns it, which for a
// piece from an extension record is not the ntnode the caller asked about.
void
ntfs_ntvattrrele(struct ntvattr *vap)
{
	ntfs_ntrele(vap->va_nt);
}

// Checks a record or index block and restores the bytes that the update sequence displaced. It
// changes buf in place, so it must run once per read: afterwards the check values are gone and a
// second run would normally fail.
int
ntfs_procfixups(struct ntfs_volume *ntmp, uint32_t magic, uint8_t *buf, size_t len)
{
	// The update sequence guards every 512 bytes whatever the sector
	// size: volumes of 4096-byte sectors carry one check per 512 too.
	const uint32_t bps = NTFS_FIXUP_STRIDE;
	if (len < 8) {
		printf("ntfs_procfixups: bad fixups number: %d for %ld bytes block\n", 0, (long)len);
		return EINVAL;
	}
	const uint32_t found = ntfs_le32(buf);
	if (found != magic) {
		printf("ntfs_procfixups: magic doesn't match: %08x != %08x\n", found, magic);
		return EINVAL;
	}
	const uint32_t off = ntfs_le16(buf + 4), count = ntfs_le16(buf + 6);
	// One check value plus one saved pair per 512 bytes: a 1024-byte record must state a count of
	// 3.
	if (count == 0 || (size_t)(count - 1) * bps != len) {
		printf("ntfs_procfixups: bad fixups number: %d for %ld bytes block\n", (int)count,
		    (long)len);
		return EINVAL;
	}
	// The array must lie inside the first stride before its check value,
	// the only bytes of it a fix-up changes.
	if ((size_t)off + 2 * (size_t)count > bps - 2) {
		printf("ntfs_procfixups: invalid offset: %x", off);
		return EINVAL;
	}
	const uint16_t v = ntfs_le16(buf + off);
	// In a 1024-byte record the pairs at bytes 510 and 1022 must equal the check value; array
	// entries 1 and 2 then take their places. A mismatch means that stride was not written
	// together with the rest.
	for (uint32_t i = 1; i < count; i++) {
		uint8_t *last = buf + (size_t)i * bps - 2;
		if (ntfs_le16(last) != v) {
			printf("ntfs_procfixups: fixup %d doesn't match\n", (int)i);
			return EINVAL;
		}
		last[0] = buf[off + 2 * i];
		last[1] = buf[off + 2 * i + 1];
	}
	return 0;
}

// Decodes a run list into parallel arrays of start clusters and lengths, which the caller owns and
// frees as M_NTFSRUN. The outputs are set only on success.
int
ntfs_runtovrun(uint64_t **cnp, uint64_t **clp, uint64_t *cntp, const uint8_t *run, size_t len)
{
	// Count first, checking that every entry and the terminator fit.
	uint64_t cnt = 0;
	size_t off = 0;
	for (;;) {
		if (off >= len)
			return EINVAL;
		const uint8_t h = run[off];
		if (h == 0)
			break;
		// The header's low nibble is the size of the length field and the high nibble that of the
		// offset. In 21 18 34 56 the length is 0x18 clusters and the offset 0x5634.
		const size_t l = h & 0xF, n = h >> 4;
		if (l > 8 || n > 8 || off + 1 + l + n > len)
			return EINVAL;
		off += 1 + l + n;
		cnt++;
	}
	uint64_t *cn = (uint64_t *)malloc(MAX(cnt, 1) * sizeof(uint64_t), M_NTFSRUN, M_WAITOK);
	uint64_t *cl = (uint64_t *)malloc(MAX(cnt, 1) * sizeof(uint64_t), M_NTFSRUN, M_WAITOK);
	uint64_t prev = 0;
	off = 0;
	for (uint64_t i = 0; i < cnt; i++) {
		const uint8_t h = run[off++];
		const size_t l = h & 0xF, n = h >> 4;
		uint64_t length = 0;
		for (size_t k = 0; k < l; k++)
			length |= (uint64_t)run[off++] << (8 * k);
		int64_t delta = 0;
		if (n > 0) {
			uint64_t u = 0;
			for (size_t k = 0; k < n; k++)
				u |= (uint64_t)run[off + k] << (8 * k);
			// Offsets are signed, so a set top bit is extended. After a run at 0x5634, the entry
			// 11 08 F0 moves by -16 to 0x5624. An 8-byte offset already fills the word, and
			// shifting by 64 would be undefined.
			if (n < 8 && (run[off + n - 1] & 0x80))
				u |= ~(uint64_t)0 << (8 * n);
			delta = (int64_t)u;
			off += n;
		}
		if (length >= NTFS_MAXVCN) {
			free(cn, M_NTFSRUN);
			free(cl, M_NTFSRUN);
			return EINVAL;
		}
		cl[i] = length;
		// Offsets count from the previous real run. A hole has none: it is stored as cluster 0 and
		// leaves prev alone for the run after it.
		if (delta != 0) {
			prev += (uint64_t)delta;
			cn[i] = prev;
		} else
			cn[i] = 0;
	}
	*cnp = cn;
	*clp = cl;
	*cntp = cnt;
	return 0;
}

// The flag tells which storage the attribute owns: run arrays or a resident value. Callers must
// have taken it off its ntnode's list first.
void
ntfs_freentvattr(struct ntvattr *vap)
{
	if (vap->va_flags & NTFS_AF_INRUN) {
		if (vap->va_runcn != nullptr)
			free(vap->va_runcn, M_NTFSRUN);
		if (vap->va_runcl != nullptr)
			free(vap->va_runcl, M_NTFSRUN);
	} else if (vap->va_data != nullptr)
		free(vap->va_data, M_NTFSRDATA);
	free(vap, M_NTFSNTVATTR);
}

// Builds an attribute from its record header at a. The caller guarantees 8 readable bytes there,
// and sets va_nt and va_next itself. Nothing stays allocated on failure.
int
ntfs_attrtontvattr(struct ntfs_volume *ntmp, struct ntvattr **rvapp, const uint8_t *a,
    size_t room)
{
	*rvapp = nullptr;
	const uint32_t alen = ntfs_le32(a + 4);
	// 24 bytes cover the fields read below for a resident attribute; one with runs needs 64,
	// checked further down.
	if (alen < 24 || alen > room)
		return EINVAL;
	struct ntvattr *vap = (struct ntvattr *)malloc(sizeof(*vap), M_NTFSNTVATTR,
	    M_WAITOK | M_ZERO);
	vap->va_flags = a[8] & 1;
	vap->va_type = ntfs_le32(a);
	vap->va_compressed = a[12];
	vap->va_index = ntfs_le16(a + 14);
	const uint32_t nl = a[9], noff = a[10];
	if (noff + 2 * nl > alen) {
		free(vap, M_NTFSNTVATTR);
		return EINVAL;
	}
	vap->va_namelen = (uint8_t)nl;
	for (uint32_t i = 0; i < nl; i++)
		vap->va_name[i] = (char)a[noff + 2 * i];
	if (vap->va_flags & NTFS_AF_INRUN) {
		if (alen < 64) {
			free(vap, M_NTFSNTVATTR);
			return EINVAL;
		}
		vap->va_datalen = ntfs_le64(a + 48);
		vap->va_allocated = ntfs_le64(a + 40);
		vap->va_vcnstart = (int64_t)ntfs_le64(a + 16);
		// An attribute without clusters ends one below its start, so a start of 0 with an end of
		// -1 passes the check below.
		vap->va_vcnend = (int64_t)ntfs_le64(a + 24);
		vap->va_compunit = ntfs_le16(a + 34);
		const uint32_t roff = ntfs_le16(a + 32);
		// VCNs times the cluster size must stay inside an off_t; a run
		// list inside the header would read the header as runs.
		if (roff < 64 || roff >= alen || vap->va_vcnstart < 0 || vap->va_vcnend < vap->va_vcnstart - 1 ||
		    vap->va_vcnend >= NTFS_MAXVCN) {
			free(vap, M_NTFSNTVATTR);
			return EINVAL;
		}
		int error = ntfs_runtovrun(&vap->va_runcn, &vap->va_runcl, &vap->va_runcount,
		    a + roff, alen - roff);
		if (error) {
			free(vap, M_NTFSNTVATTR);
			return error;
		}
	} else {
		const uint32_t vlen = ntfs_le16(a + 16), voff = ntfs_le16(a + 20);
		if (voff + vlen > alen) {
			free(vap, M_NTFSNTVATTR);
			return EINVAL;
		}
		vap->va_compunit = 0;
		vap->va_datalen = vap->va_allocated = vlen;
		vap->va_vcnstart = 0;
		// Gives a resident value a VCN range too, so it can be searched like one with runs: 700
		// bytes in 4096-byte clusters cover VCN 0 to 0.
		vap->va_vcnend = vlen / ntmp->nv_cpsize;
		vap->va_data = (uint8_t *)malloc(MAX(vlen, 1), M_NTFSRDATA, M_WAITOK);
		memcpy(vap->va_data, a + voff, vlen);
	}
	*rvapp = vap;
	return 0;
}

// Reads the ntnode's file record and hangs its attributes on nt_attrs. Run by ntfs_findvattr when
// the loaded flag is not set.
int
ntfs_loadntnode(struct ntfs_volume *ntmp, struct ntnode *ip)
{
	const size_t reclen = (size_t)ntmp->nv_secs_per_rec * ntmp->nv_bps;
	uint8_t *mfrp = (uint8_t *)malloc(reclen, M_TEMP, M_WAITOK);
	int error;
	// The first records are read straight from the MFT's start cluster, since the MFT's own record
	// must load before the MFT can be read as a file. Later ones go through its data attribute,
	// whose runs need not be contiguous.
	if (ip->nt_ino < NTFS_SYSNODESNUM) {
		error = ntfs_devread(ntmp, ntmp->nv_mftcn * ntmp->nv_cpsize + ip->nt_ino * reclen,
		    reclen, mfrp);
		if (error) {
			printf("ntfs_loadntnode: BREAD FAILED\n");
			goto out;
		}
	} else {
		struct vnode *vp = ntmp->nv_sysvn[NTFS_MFTINO];
		error = vp == nullptr ? ENXIO :
		    ntfs_readattr(ntmp, VTONT(vp), NTFS_A_DATA, nullptr, (off_t)(ip->nt_ino * reclen),
		    reclen, mfrp, nullptr);
		if (error) {
			printf("ntfs_loadntnode: ntfs_readattr failed\n");
			goto out;
		}
	}
	error = ntfs_procfixups(ntmp, NTFS_FILEMAGIC, mfrp, reclen);
	if (error) {
		printf("ntfs_loadntnode: BAD MFT RECORD %d\n", (int)ip->nt_ino);
		goto out;
	}
	{
		size_t off = ntfs_le16(mfrp + 20);
		for (;;) {
			// The type and length take 8 bytes, which must lie in the record before either is
			// read.
			if (off + 8 > reclen) {
				error = EINVAL;
				break;
			}
			if (ntfs_le32(mfrp + off) == NTFS_A_END)
				break;
			struct ntvattr *nvap;
			error = ntfs_attrtontvattr(ntmp, &nvap, mfrp + off, reclen - off);
			if (error)
				break;
			nvap->va_nt = ip;
			// Each attribute is put at the head, so the list runs opposite to the record's order.
			nvap->va_next = ip->nt_attrs;
			ip->nt_attrs = nvap;
			// ntfs_attrtontvattr has checked this length to be at least 24 and within the record,
			// so the walk moves on and stays inside.
			off += ntfs_le32(mfrp + off + 4);
		}
		if (error) {
			printf("ntfs_loadntnode: failed to load attr ino: %llu\n",
			    (unsigned long long)ip->nt_ino);
			goto out;
		}
	}
	ip->nt_baserec = ntfs_le64(mfrp + 32);
	ip->nt_nlink = ntfs_le16(mfrp + 18);
	ip->nt_recflags = ntfs_le16(mfrp + 22);
	// Set only once the whole record has been taken in.
	ip->nt_flags |= NTFS_NT_LOADED;
out:
	free(mfrp, M_TEMP);
	return error;
}

// Searches this record alone. Returns 0 with a reference on the ntnode, a positive errno if
// loading failed, or -1 when nothing matches. After -1 the list has been walked to its end, so
// *lvapp is the attribute list if there is one; it carries no reference.
int
ntfs_findvattr(struct ntfs_volume *ntmp, struct ntnode *ip, struct ntvattr **lvapp,
    struct ntvattr **vapp, uint32_t type, const char *name, size_t namelen, int64_t vcn)
{
	*lvapp = nullptr;
	*vapp = nullptr;
	if (!(ip->nt_flags & NTFS_NT_LOADED)) {
		int error = ntfs_loadntnode(ntmp, ip);
		if (error) {
			printf("ntfs_findvattr: FAILED TO LOAD INO: %llu\n",
			    (unsigned long long)ip->nt_ino);
			return error;
		}
	}
	for (struct ntvattr *vap = ip->nt_attrs; vap != nullptr; vap = vap->va_next) {
		if (vap->va_type == NTFS_A_ATTRLIST)
			*lvapp = vap;
		// A long attribute is split into pieces with their own VCN ranges, so the piece must cover
		// vcn as well as match in type and name.
		if (vap->va_type == type && vap->va_vcnstart <= vcn && vcn <= vap->va_vcnend &&
		    vap->va_namelen == namelen && memcmp(name, vap->va_name, namelen) == 0) {
			*vapp = vap;
			ntfs_ntref(vap->va_nt);
			return 0;
		}
	}
	return -1;
}

// Finds the piece of an attribute that covers vcn, first in the ntnode's own record and then
// through its attribute list. The caller holds ip busy, and releases the result with
// ntfs_ntvattrrele.
int
ntfs_ntvattrget(struct ntfs_volume *ntmp, struct ntnode *ip, uint32_t type, const char *name,
    int64_t vcn, struct ntvattr **vapp)
{
	if (name == nullptr)
		name = "";
	const size_t namelen = strlen(name);
	struct ntvattr *lvap;
	*vapp = nullptr;
	int error = ntfs_findvattr(ntmp, ip, &lvap, vapp, type, name, namelen, vcn);
	// Only -1 goes on to the attribute list; success and real errors return here.
	if (error >= 0)
		return error;
	if (lvap == nullptr)
		return ENOENT;

	// Attribute lists are small; a size beyond this is damage, and
	// allocating it would wait for memory that never comes.
	if (lvap->va_datalen > (1 << 20))
		return EINVAL;
	const size_t len = (size_t)lvap->va_datalen;
	uint8_t *alpool = (uint8_t *)malloc(MAX(len, 1), M_TEMP, M_WAITOK);
	error = ntfs_readntvattr_plain(ntmp, ip, lvap, 0, len, alpool, nullptr, nullptr);
	if (error)
		goto out;
	{
		error = ENOENT;
		size_t off = 0;
		// An entry has 26 fixed bytes and then its name. Demanding at least that length also keeps
		// the walk from standing still.
		auto entry_ok = [&](size_t o) {
			if (o + 26 > len)
				return false;
			const size_t el = ntfs_le16(alpool + o + 4);
			return el >= 26 && o + el <= len && 26 + 2 * (size_t)alpool[o + 6] <= el;
		};
		auto entry_matches = [&](size_t o) {
			if (ntfs_le32(alpool + o) != type || alpool[o + 6] != namelen)
				return false;
			// 255 units suffice: namelen has just been found equal to a one-byte length.
			uint16_t u[255];
			for (size_t i = 0; i < namelen; i++)
				u[i] = ntfs_le16(alpool + o + 26 + 2 * i);
			return ntfs_uastrcmp(ntmp, u, namelen, name, namelen) == 0;
		};
		while (off < len) {
			if (!entry_ok(off)) {
				error = EINVAL;
				break;
			}
			const size_t el = ntfs_le16(alpool + off + 4);
			const bool more = len - off > el;
			if (entry_matches(off)) {
				const size_t nx = off + el;
				// Entries give first VCNs in rising order, so the wanted one is the last that
				// starts at or before vcn. With pieces at 0, 100 and 200 and vcn 150, the first is
				// passed over because 100 <= 150, and the second is taken because 200 is beyond.
				const bool further = more && entry_ok(nx) && entry_matches(nx) &&
				    (int64_t)ntfs_le64(alpool + nx + 8) <= vcn;
				if (!further) {
					const uint32_t ino = ntfs_le32(alpool + off + 16);
					// The base record was searched already, and its
					// ntnode is ours (busy): fetching it would wait
					// for ourselves.
					if (ino == ip->nt_ino) {
						printf("ntfs_ntvattrget: ATTRLIST ERROR.\n");
						error = ENOENT;
						break;
					}
					struct vnode *newvp;
					// Unlocked: the record may be a directory whose
					// vnode this thread holds locked up the stack.
					error = ntfs_vgetex(ntmp->nv_mount, ino, NTFS_A_DATA, nullptr, 0,
					    VG_EXT, &newvp);
					if (error) {
						printf("ntfs_ntvattrget: CAN'T VGET INO: %d\n", (int)ino);
						break;
					}
					struct ntvattr *dummy;
					error = ntfs_findvattr(ntmp, VTONT(newvp), &dummy, vapp, type, name,
					    namelen, vcn);
					// The vnode may go now: ntfs_findvattr took its own reference on the
					// extension's ntnode.
					vrele(newvp);
					if (error == 0)
						break;
					printf("ntfs_ntvattrget: ATTRLIST ERROR.\n");
					error = ENOENT;
					break;
				}
			}
			if (!more)
				break;
			off += el;
		}
	}
out:
	free(alpool, M_TEMP);
	return error;
}

// Reads from one piece, with roff counted from the start of that piece. *initp receives the bytes
// that came from real storage, leaving out holes; ntfs_readattr tells the kinds of compression
// unit apart by it.
int
ntfs_readntvattr_plain(struct ntfs_volume *ntmp, struct ntnode *ip, struct ntvattr *vap,
    off_t roff, size_t rsize, void *rdata, size_t *initp, struct uio *uio)
{
	size_t init = 0;
	uint8_t *data = (uint8_t *)rdata;
	int error = 0;
	if (!(vap->va_flags & NTFS_AF_INRUN)) {
		if (roff < 0 || (uint64_t)roff + rsize > vap->va_datalen)
			return E2BIG;
		error = ntfs_putbytes(&data, vap->va_data + roff, rsize, uio);
		if (initp != nullptr)
			*initp = error ? 0 : rsize;
		return error;
	}
	const uint64_t cps = ntmp->nv_cpsize;
	uint64_t off = (uint64_t)roff;
	size_t left = rsize;
	for (uint64_t r = 0; left > 0; r++) {
		if (r >= vap->va_runcount) {
			printf("ntfs_readntvattr_plain: POSSIBLE RUN ERROR\n");
			error = E2BIG;
			break;
		}
		const uint64_t runbytes = vap->va_runcl[r] * cps;
		// Skips runs that end at or before the offset. With 4096-byte clusters, runs of 4 and 8
		// and offset 20480, the first takes off 16384 and leaves 4096, the second cluster of the
		// second run.
		if (runbytes <= off) {
			off -= runbytes;
			continue;
		}
		if (ntfs_realrun(ip, vap, r)) {
			uint64_t cn = vap->va_runcn[r] + off / cps;
			uint64_t ccl = vap->va_runcl[r] - off / cps;
			off %= cps;
			while (left > 0 && ccl > 0) {
				const size_t n = (size_t)MIN((uint64_t)left, cps - off);
				struct buf *bp;
				error = bread(ntmp->nv_devvp, ntfs_cntobn(ntmp, cn), (int)cps, nullptr, 0,
				    &bp);
				if (error) {
					if (bp != nullptr)
						brelse(bp, 0);
					goto done;
				}
				error = ntfs_putbytes(&data, (uint8_t *)bp->b_data + off, n, uio);
				brelse(bp, 0);
				if (error)
					goto done;
				left -= n;
				init += n;
				// Only the first cluster can start in its middle.
				off = 0;
				cn++;
				ccl--;
			}
		} else {
			// A hole reads as zeros and does not add to init.
			const size_t n = (size_t)MIN((uint64_t)left, runbytes - off);
			error = ntfs_putzeros(&data, n, uio);
			if (error)
				break;
			left -= n;
			off = 0;
		}
	}
done:
	if (initp != nullptr)
		*initp = init;
	return error;
}

// Joins the pieces of a split attribute into one read, asking for the piece that covers each new
// offset. Compression is not looked at, so a compressed attribute comes out in its stored form.
int
ntfs_readattr_plain(struct ntfs_volume *ntmp, struct ntnode *ip, uint32_t type,
    const char *name, off_t roff, size_t rsize, void *rdata, size_t *initp, struct uio *uio)
{
	const int64_t cps = ntmp->nv_cpsize;
	size_t init = 0, left = rsize;
	uint8_t *data = (uint8_t *)rdata;
	int error = 0;
	while (left > 0) {
		struct ntvattr *vap;
		error = ntfs_ntvattrget(ntmp, ip, type, name, roff / cps, &vap);
		if (error)
			break;
		// The first byte past this piece. The test below makes n at least 1, so the loop moves
		// forward.
		const int64_t end = (vap->va_vcnend + 1) * cps;
		if (end <= roff || roff < vap->va_vcnstart * cps) {
			ntfs_ntvattrrele(vap);
			error = EINVAL;
			break;
		}
		const size_t n = (size_t)MIN((int64_t)left, end - roff);
		size_t got = 0;
		error = ntfs_readntvattr_plain(ntmp, ip, vap, roff - vap->va_vcnstart * cps, n, data,
		    &got, uio);
		if (error) {
			printf("ntfs_readattr_plain: ntfs_readntvattr_plain failed: o: %lld, s: %lld\n",
			    (long long)roff, (long long)n);
			printf("ntfs_readattr_plain: attrib: %llu - %llu\n",
			    (unsigned long long)vap->va_vcnstart, (unsigned long long)vap->va_vcnend);
			ntfs_ntvattrrele(vap);
			break;
		}
		ntfs_ntvattrrele(vap);
		init += got;
		roff += (off_t)n;
		left -= n;
		// With a uio the position is kept there, so only a plain buffer pointer moves.
		if (uio == nullptr)
			data += n;
	}
	if (initp != nullptr)
		*initp = init;
	return error;
}

// Expands one block into up to 4096 bytes of dbuf and returns the input bytes it occupies, header
// included. That may exceed inlen when the input is cut off, which ends the caller's loop.
size_t
ntfs_uncompblock(uint8_t *dbuf, const uint8_t *cbuf, size_t inlen)
{
	if (inlen < 2)
		return inlen == 0 ? 1 : inlen;
	const uint32_t h = ntfs_le16(cbuf);
	const size_t len = (h & 0x0FFF) + 3;
	// The block's own bytes, cut at the end of the input.
	const size_t end = MIN(len, inlen);
	// A stored block: header 0x3FFF gives 4096 bytes of data and a length of 4098 with the header.
	if (!(h & 0x8000)) {
		const size_t n = MIN((size_t)(h & 0x0FFF) + 1, end - 2);
		memcpy(dbuf, cbuf + 2, n);
		memset(dbuf + n, 0, 4096 - n);
		return len;
	}
	size_t cpos = 2, pos = 0;
	while (pos < 4096 && cpos < end) {
		// Each tag byte describes the next eight items, lowest bit first: 0 is a literal byte, 1 a
		// two-byte back reference.
		const uint8_t tag = cbuf[cpos++];
		for (int i = 0; i < 8 && pos < 4096 && cpos < end; i++) {
			if (!((tag >> i) & 1)) {
				dbuf[pos++] = cbuf[cpos++];
				continue;
			}
			if (cpos + 2 > end)
				return len;
			const uint32_t w = ntfs_le16(cbuf + cpos);
			int shift = 12;
			uint32_t mask = 0x0FFF;
			// The split between distance and count shifts as the block fills. Up to position 16
			// there are 4 distance bits and 12 count bits; at position 17 it is 5 and 11; near the
			// end of the block, 12 and 4.
			for (int64_t p = (int64_t)pos - 1; p >= 16; p >>= 1) {
				shift--;
				mask >>= 1;
			}
			size_t cnt = (w & mask) + 3;
			const size_t back = (w >> shift) + 1;
			// A reference before the block's start ends the block.
			if (back > pos)
				return len;
			// Copied byte by byte because source and target may overlap: a distance of 1 with
			// count 5 repeats the last byte five times.
			for (; cnt > 0 && pos < 4096; cnt--, pos++)
				dbuf[pos] = dbuf[pos - back];
			cpos += 2;
		}
	}
	return len;
}

// Expands the blocks of one unit, each to its own 4096-byte place in uup. The caller zeroes uup
// first, so what a short input or an early end leaves unwritten reads as zeros.
int
ntfs_uncompunit(struct ntfs_volume *ntmp, uint8_t *uup, const uint8_t *cup, size_t inlen)
{
	const size_t unit = (size_t)NTFS_COMPUNIT_CL * ntmp->nv_cpsize;
	size_t in = 0;
	for (size_t off = 0; off < unit && in < inlen; off += 4096)
		in += ntfs_uncompblock(uup + off, cup + in, inlen - in);
	return 0;
}

// The entry point for reads by byte range, plain or compressed. A range beyond the attribute's
// length is refused whole with E2BIG, not shortened, so callers must clip to the size first.
int
ntfs_readattr(struct ntfs_volume *ntmp, struct ntnode *ip, uint32_t attrnum,
    const char *attrname, off_t roff, size_t rsize, void *rdata, struct uio *uio)
{
	struct ntvattr *vap;
	int error = ntfs_ntvattrget(ntmp, ip, attrnum, attrname, 0, &vap);
	if (error)
		return error;
	if (roff < 0 || (uint64_t)roff > vap->va_datalen ||
	    (uint64_t)roff + rsize > vap->va_datalen) {
		printf("ntfs_readattr: offset too big: %lld (%lld) > %llu\n", (long long)roff,
		    (long long)(roff + (off_t)rsize), (unsigned long long)vap->va_datalen);
		ntfs_ntvattrrele(vap);
		return E2BIG;
	}
	if (vap->va_compressed && vap->va_compunit) {
		const size_t cps = ntmp->nv_cpsize, unit = NTFS_COMPUNIT_CL * cps;
		uint8_t *cup = (uint8_t *)malloc(unit, M_NTFSDECOMP, M_WAITOK);
		uint8_t *uup = (uint8_t *)malloc(unit, M_NTFSDECOMP, M_WAITOK);
		uint8_t *data = (uint8_t *)rdata;
		// Units are read whole, so the start is rounded down to a multiple of 16 clusters. With
		// 4096-byte clusters, offset 70000 lies in cluster 17, the unit starts at 16, and off is
		// 70000 - 65536 = 4464.
		uint64_t cn = ((uint64_t)roff / cps) & ~(uint64_t)(NTFS_COMPUNIT_CL - 1);
		size_t off = (size_t)((uint64_t)roff - cn * cps), left = rsize;
		while (left > 0) {
			size_t init = 0;
			error = ntfs_readattr_plain(ntmp, ip, attrnum, attrname, (off_t)(cn * cps), unit,
			    cup, &init, nullptr);
			if (error)
				break;
			const size_t n = MIN(left, unit - off);
			// How much of the unit has real clusters tells its form: all of it means stored as is,
			// none means a hole, and a part means compressed data followed by a hole.
			if (init == unit)
				error = ntfs_putbytes(&data, cup + off, n, uio);
			else if (init == 0)
				error = ntfs_putzeros(&data, n, uio);
			else {
				memset(uup, 0, unit);
				ntfs_uncompunit(ntmp, uup, cup, unit);
				error = ntfs_putbytes(&data, uup + off, n, uio);
			}
			if (error)
				break;
			left -= n;
			off = 0;
			cn += NTFS_COMPUNIT_CL;
		}
		free(uup, M_NTFSDECOMP);
		free(cup, M_NTFSDECOMP);
	} else
		error = ntfs_readattr_plain(ntmp, ip, attrnum, attrname, roff, rsize, rdata, nullptr,
		    uio);
	ntfs_ntvattrrele(vap);
	return error;
}

// Overwrites clusters the piece already has; nothing is allocated. *writtenp counts the bytes
// handed to the buffer cache, so it stays meaningful after an error midway.
int
ntfs_writentvattr_plain(struct ntfs_volume *ntmp, struct ntnode *ip, struct ntvattr *vap,
    off_t roff, size_t rsize, void *rdata, size_t *writtenp, struct uio *uio)
{
	*writtenp = 0;
	if (!(vap->va_flags & NTFS_AF_INRUN))
		return ENOTTY;
	const uint64_t cps = ntmp->nv_cpsize;
	uint8_t *data = (uint8_t *)rdata;
	uint64_t off = (uint64_t)roff;
	size_t left = rsize;
	for (uint64_t r = 0; left > 0; r++) {
		if (r >= vap->va_runcount) {
			printf("ntfs_writentvattr_plain: POSSIBLE RUN ERROR\n");
			return EINVAL;
		}
		const uint64_t runbytes = vap->va_runcl[r] * cps;
		if (runbytes <= off) {
			off -= runbytes;
			continue;
		}
		// Holes were refused before anything was written.
		if (!ntfs_realrun(ip, vap, r))
			return EOPNOTSUPP;
		uint64_t cn = vap->va_runcn[r] + off / cps;
		uint64_t ccl = vap->va_runcl[r] - off / cps;
		off %= cps;
		while (left > 0 && ccl > 0) {
			const size_t n = (size_t)MIN((uint64_t)left, cps - off);
			struct buf *bp;
			// A whole cluster is replaced, so its old contents need not be read. A partial write
			// must read the cluster first to keep the bytes around the new ones.
			if (off == 0 && n == cps) {
				bp = getblk(ntmp->nv_devvp, ntfs_cntobn(ntmp, cn), (int)cps, 0, 0);
				memset(bp->b_data, 0, cps);
			} else {
				int error = bread(ntmp->nv_devvp, ntfs_cntobn(ntmp, cn), (int)cps, nullptr,
				    B_MODIFY, &bp);
				if (error) {
					if (bp != nullptr)
						brelse(bp, 0);
					return error;
				}
			}
			int error = uio != nullptr ? uiomove((uint8_t *)bp->b_data + off, n, uio) :
			    (memcpy((uint8_t *)bp->b_data + off, data, n), 0);
			if (error) {
				brelse(bp, 0);
				return error;
			}
			// Starts the write and gives up the buffer, so bp must not be touched after this.
			bawrite(bp);
			if (uio == nullptr)
				data += n;
			*writtenp += n;
			left -= n;
			off = 0;
			cn++;
			ccl--;
		}
	}
	return 0;
}

namespace {

// Whether every byte of the range lies in a real run of a plain
// attribute: bytes written into a hole or a compressed unit would be
// read back as something else, so such writes are refused whole.
int
ntfs_writecheck(struct ntfs_volume *ntmp, struct ntnode *ip, uint32_t type, const char *name,
    off_t roff, size_t rsize)
{
	const int64_t cps = ntmp->nv_cpsize;
	size_t left = rsize;
	while (left > 0) {
		struct ntvattr *vap;
		int error = ntfs_ntvattrget(ntmp, ip, type, name, roff / cps, &vap);
		if (error)
			return error;
		const int64_t end = (vap->va_vcnend + 1) * cps;
		// A resident value lives inside the file record, which this write path does not update.
		if (!(vap->va_flags & NTFS_AF_INRUN)) {
			ntfs_ntvattrrele(vap);
			return ENOTTY;
		}
		if (vap->va_compressed && vap->va_compunit) {
			ntfs_ntvattrrele(vap);
			return EOPNOTSUPP;
		}
		if (end <= roff || roff < vap->va_vcnstart * cps) {
			ntfs_ntvattrrele(vap);
			return EINVAL;
		}
		const size_t n = (size_t)MIN((int64_t)left, end - roff);
		uint64_t off = (uint64_t)(roff - vap->va_vcnstart * cps), want = n;
		for (uint64_t r = 0; want > 0; r++) {
			if (r >= vap->va_runcount)
				break;	// the write reports the short run list
			const uint64_t runbytes = vap->va_runcl[r] * (uint64_t)cps;
			if (runbytes <= off) {
				off -= runbytes;
				continue;
			}
			if (!ntfs_realrun(ip, vap, r)) {
				ntfs_ntvattrrele(vap);
				return EOPNOTSUPP;
			}
			// Only the range is followed here; no data moves.
			const uint64_t k = MIN(want, runbytes - off);
			want -= k;
			off = 0;
		}
		ntfs_ntvattrrele(vap);
		roff += (off_t)n;
		left -= n;
	}
	return 0;
}

} // namespace

int
ntfs_writeattr_plain(struct ntfs_volume *ntmp, struct ntnode *ip, uint32_t type,
    const char *name, off_t roff, size_t rsize, void *rdata, size_t *writtenp, struct uio *uio)
{
	const int64_t cps = ntmp->nv_cpsize;
	*writtenp = 0;
	// Checked before the first byte goes out, so a hole late in the range does not leave the
	// earlier part written.
	int error = ntfs_writecheck(ntmp, ip, type, name, roff, rsize);
	if (error)
		return error;
	uint8_t *data = (uint8_t *)rdata;
	size_t left = rsize;
	while (left > 0) {
		struct ntvattr *vap;
		error = ntfs_ntvattrget(ntmp, ip, type, name, roff / cps, &vap);
		if (error)
			return error;
		const int64_t end = (vap->va_vcnend + 1) * cps;
		const size_t n = (size_t)MIN((int64_t)left, end - roff);
		size_t w = 0;
		error = ntfs_writentvattr_plain(ntmp, ip, vap, roff - vap->va_vcnstart * cps, n, data,
		    &w, uio);
		ntfs_ntvattrrele(vap);
		*writtenp += w;
		if (error)
			return error;
		roff += (off_t)n;
		left -= n;
		if (uio == nullptr)
			data += n;
	}
	return 0;
}

// Reports the size and allocation of the fnode's own attribute. Either pointer may be null. The
// lookup may load the record, so the caller should hold the ntnode busy.
int
ntfs_filesize(struct ntfs_volume *ntmp, struct fnode *fp, uint64_t *size, uint64_t *bytes)
{
	struct ntvattr *vap;
	int error = ntfs_ntvattrget(ntmp, fp->fnd_nt, fp->fnd_attrtype, fp->fnd_attrname, 0, &vap);
	if (error)
		return error;
	if (size != nullptr)
		*size = vap->va_datalen;
	if (bytes != nullptr)
		*bytes = vap->va_allocated;
	ntfs_ntvattrrele(vap);
	return 0;
}

// Copies the four times from the file-name attribute, still in NT units. It takes the ntnode
// itself, so the caller must not hold it busy.
int
ntfs_times(struct ntfs_volume *ntmp, struct ntnode *ip, uint64_t times[4])
{
	ntfs_ntget(ip);
	struct ntvattr *vap;
	int error = ntfs_ntvattrget(ntmp, ip, NTFS_A_NAME, nullptr, 0, &vap);
	if (error == 0) {
		// The times are bytes 8 to 39 of the value, after the 8-byte parent reference.
		if (!(vap->va_flags & NTFS_AF_INRUN) && vap->va_datalen >= 40)
			for (int i = 0; i < 4; i++)
				times[i] = ntfs_le64(vap->va_data + 8 + 8 * i);
		else
			error = EINVAL;
		ntfs_ntvattrrele(vap);
	}
	ntfs_ntput(ip);
	return error;
}

// Returns the fnode for an attribute type and name, making it if the ntnode has none, so two opens
// of one attribute share it. A null name matches only the unnamed attribute. A new fnode takes a
// reference on the ntnode, which ntfs_frele gives back.
int
ntfs_fget(struct ntfs_volume *, struct ntnode *ip, uint32_t attrtype, char *attrname,
    struct fnode **fpp)
{
	for (struct fnode *fp = ip->nt_fnodes; fp != nullptr; fp = fp->fnd_next) {
		if (fp->fnd_attrtype != attrtype)
			continue;
		if ((attrname == nullptr && fp->fnd_attrname == nullptr) ||
		    (attrname != nullptr && fp->fnd_attrname != nullptr &&
		    strcmp(attrname, fp->fnd_attrname) == 0)) {
			*fpp = fp;
			return 0;
		}
	}
	struct fnode *fp = (struct fnode *)malloc(sizeof(*fp), M_NTFSFNODE, M_WAITOK | M_ZERO);
	fp->fnd_nt = ip;
	fp->fnd_attrtype = attrtype;
	if (attrname != nullptr) {
		// The fnode keeps a copy of its own: its callers' strings die
		// with them whatever the fetch's outcome.
		const size_t n = strlen(attrname) + 1;
		fp->fnd_flags |= FN_AATTRNAME;
		fp->fnd_attrname = (char *)malloc(n, M_TEMP, M_WAITOK);
		memcpy(fp->fnd_attrname, attrname, n);
	}
	ntfs_ntref(ip);
	fp->fnd_next = ip->nt_fnodes;
	ip->nt_fnodes = fp;
	*fpp = fp;
	return 0;
}

// Unlinks the fnode before freeing it, since ntfs_fget and ntfs_ntput look at the list. The
// ntnode's reference goes last, because the list is reached through it.
void
ntfs_frele(struct fnode *fp)
{
	struct ntnode *ip = fp->fnd_nt;
	for (struct fnode **pp = &ip->nt_fnodes; *pp != nullptr; pp = &(*pp)->fnd_next)
		if (*pp == fp) {
			*pp = fp->fnd_next;
			break;
		}
	if (fp->fnd_flags & FN_AATTRNAME)
		free(fp->fnd_attrname, M_TEMP);
	if (fp->fnd_dirbuf != nullptr)
		free(fp->fnd_dirbuf, M_NTFSDIR);
	free(fp, M_NTFSFNODE);
	ntfs_ntrele(ip);
}
