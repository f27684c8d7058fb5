// The device-mapper's two built-in target kinds: "linear" maps a range
// onto one disk at an offset, "striped" spreads it in chunks over up to
// four disks.

#include "dev/dm/dm.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/buf.h"
#include "sys/dkio.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"

namespace {

// The status command frees these buffers with the size written out as a number, so the two must
// change together.
constexpr size_t DM_STATUS_LEN = 1024;
constexpr int DM_MAX_STRIPES = 4;

// Splits at blanks and tabs, skipping empty words.
int
split_words(char *s, char **words, int max)
{
	int n = 0;
	// Cuts the string in place: blanks become NULs and words point into s, so s must be writable
	// and outlive the words.
	while (*s != '\0' && n < max) {
		while (*s == ' ' || *s == '\t')
			*s++ = '\0';
		if (*s == '\0')
			break;
		words[n++] = s;
		while (*s != '\0' && *s != ' ' && *s != '\t')
			s++;
	}
	// When max is reached, the last word is not closed: "disk 63 x" with a max of 2 leaves "63 x"
	// as the second word, from which decimal still reads 63.
	return n;
}

// Decimal digits up to the first other character.
uint64_t
decimal(const char *s)
{
	uint64_t v = 0;
	// "12k" gives 12. No digit at all gives 0, just like a real 0, which is why the init functions
	// test is_decimal first.
	for (; *s >= '0' && *s <= '9'; s++)
		v = v * 10 + (uint64_t)(*s - '0');
	return v;
}

bool
is_decimal(const char *s)
{
	return *s >= '0' && *s <= '9';
}

kauth_cred_t
cur_cred(void)
{
	return curlwp != nullptr ? curlwp->l_cred : NOCRED;
}

int
add_dev(struct dm_physdisk *pdev, prop_array_t prop_array)
{
	struct vattr va;
	// The attributes are read under a shared vnode lock, dropped before the error is looked at so
	// that both outcomes leave the vnode unlocked.
	vn_lock(pdev->pdev_vnode, LK_SHARED | LK_RETRY);
	int error = VOP_GETATTR(pdev->pdev_vnode, &va, cur_cred());
	VOP_UNLOCK(pdev->pdev_vnode);
	if (error == 0)
		prop_array_add_uint64(prop_array, (uint64_t)va.va_rdev);
	return error;
}

int
sync_dev(struct dm_physdisk *pdev)
{
	int cmd = 1;
	return VOP_IOCTL(pdev->pdev_vnode, DIOCSYNCCACHE, &cmd, FREAD | FWRITE, cur_cred());
}

// Linear.

struct target_linear_config {
	// A counted use from dm_pdev_insert, given back in linear_destroy.
	struct dm_physdisk *pdev;
	// In the units of b_blkno, to which it is added.
	uint64_t offset;
};

int
linear_init(struct dm_dev *, void **target_config, char *params)
{
	if (params == nullptr)
		return EINVAL;
	char *argv[2];
	// Both words are needed: a missing offset is refused.
	if (split_words(params, argv, 2) != 2 || !is_decimal(argv[1]))
		return EINVAL;
	// Opened only after the words have passed, so the refusals above have nothing to undo.
	struct dm_physdisk *pdev = dm_pdev_insert(argv[0]);
	if (pdev == nullptr)
		return ENOENT;
	struct target_linear_config *tlc =
	    (struct target_linear_config *)kmem_alloc(sizeof(*tlc), KM_SLEEP);
	tlc->pdev = pdev;
	tlc->offset = decimal(argv[1]);
	*target_config = tlc;
	return 0;
}

char *
linear_status(void *target_config)
{
	struct target_linear_config *tlc = (struct target_linear_config *)target_config;
	// The buffer passes to the caller, which must free all DM_STATUS_LEN bytes however short the
	// text is.
	char *params = (char *)kmem_alloc(DM_STATUS_LEN, KM_SLEEP);
	snprintf(params, DM_STATUS_LEN, "%s %llu", tlc->pdev->name,
	    (unsigned long long)tlc->offset);
	printf("%s\n", params);
	return params;
}

int
linear_strategy(struct dm_mapping *table_en, struct buf *bp)
{
	struct target_linear_config *tlc = (struct target_linear_config *)table_en->target_config;
	// The request itself is redirected, without a nested buffer: block 100 with an offset of 63
	// reaches the disk as block 163. table_en->start is not subtracted, so b_blkno is taken as
	// relative to the mapping.
	bp->b_blkno += (daddr_t)tlc->offset;
	(void)VOP_STRATEGY(tlc->pdev->pdev_vnode, bp);
	return 0;
}

int
linear_sync(struct dm_mapping *table_en)
{
	struct target_linear_config *tlc = (struct target_linear_config *)table_en->target_config;
	return sync_dev(tlc->pdev);
}

int
linear_destroy(struct dm_mapping *table_en)
{
	struct target_linear_config *tlc = (struct target_linear_config *)table_en->target_config;
	// Null means that init failed and dm_table_load_ioctl has already dropped the use of the kind;
	// dropping it again would take away a use that belongs to another entry.
	if (tlc == nullptr)
		return 0;
	(void)dm_pdev_decr(tlc->pdev);
	dm_target_unbusy(table_en->target);
	kmem_free(tlc, sizeof(*tlc));
	table_en->target_config = nullptr;
	return 0;
}

int
linear_deps(struct dm_mapping *table_en, prop_array_t prop_array)
{
	struct target_linear_config *tlc = (struct target_linear_config *)table_en->target_config;
	if (tlc == nullptr)
		return ENOENT;
	return add_dev(tlc->pdev, prop_array);
}

// Nothing to do for either kind: the striped one registers this same function.
int
linear_upcall(struct dm_mapping *, struct buf *)
{
	return 0;
}

int
linear_secsize(struct dm_mapping *table_en, unsigned *secsizep)
{
	// The 0 given for an entry without a config leaves the maximum that dm_table_disksize is
	// looking for unchanged.
	struct target_linear_config *tlc = (struct target_linear_config *)table_en->target_config;
	*secsizep = tlc != nullptr ? tlc->pdev->pdev_secsize : 0;
	return 0;
}

// Striped.

struct target_stripe_dev {
	struct dm_physdisk *pdev;
	uint64_t offset;
	TAILQ_ENTRY(target_stripe_dev) next;
};

// List order is stripe order: stripe_strategy finds a disk by its place in the list, so stripe_num
// must equal the list's length.
struct target_stripe_config {
	TAILQ_HEAD(, target_stripe_dev) stripe_devs;
	uint8_t	stripe_num;
	uint64_t stripe_chunksize;
};

// Works on a partly filled list too, which stripe_init relies on when a later disk cannot be
// opened. The use of the kind is left to the caller.
void
stripe_free(struct target_stripe_config *tsc)
{
	while (!TAILQ_EMPTY(&tsc->stripe_devs)) {
		struct target_stripe_dev *tsd = TAILQ_FIRST(&tsc->stripe_devs);
		TAILQ_REMOVE(&tsc->stripe_devs, tsd, next);
		(void)dm_pdev_decr(tsd->pdev);
		kmem_free(tsd, sizeof(*tsd));
	}
	kmem_free(tsc, sizeof(*tsc));
}

int
stripe_init(struct dm_dev *, void **target_config, char *params)
{
	if (params == nullptr)
		return EINVAL;
	// Stripe count and chunk size, then a name and an offset for each stripe: at most 2 + 2 * 4 =
	// 10 words.
	char *argv[2 + 2 * DM_MAX_STRIPES];
	int argc = split_words(params, argv, 2 + 2 * DM_MAX_STRIPES);
	// Words missing, no stripes, more than four, or a chunk of 0: refused.
	if (argc < 2 || !is_decimal(argv[0]) || !is_decimal(argv[1]))
		return EINVAL;
	uint64_t nstripes = decimal(argv[0]), chunk = decimal(argv[1]);
	// The count is bounded before the number of words is worked out from it: 2 stripes need 2 + 2
	// * 2 = 6.
	if (nstripes == 0 || nstripes > DM_MAX_STRIPES || chunk == 0 ||
	    argc < 2 + 2 * (int)nstripes)
		return EINVAL;
	// Offsets are words 3, 5, 7 and 9. Checking them all before a disk is opened leaves a failed
	// open as the only case with something to undo.
	for (uint64_t i = 0; i < nstripes; i++)
		if (!is_decimal(argv[3 + 2 * i]))
			return EINVAL;
	printf("Stripe target init function called!!\n");
	printf("Stripe target chunk size %s number of stripes %s\n", argv[1], argv[0]);
	struct target_stripe_config *tsc =
	    (struct target_stripe_config *)kmem_zalloc(sizeof(*tsc), KM_SLEEP);
	TAILQ_INIT(&tsc->stripe_devs);
	tsc->stripe_chunksize = chunk;
	tsc->stripe_num = (uint8_t)nstripes;
	for (uint64_t i = 0; i < nstripes; i++) {
		char *name = argv[2 + 2 * i], *off = argv[3 + 2 * i];
		printf("Stripe target device name %s -- offset %s\n", name, off);
		struct target_stripe_dev *tsd =
		    (struct target_stripe_dev *)kmem_alloc(sizeof(*tsd), KM_SLEEP);
		tsd->pdev = dm_pdev_insert(name);
		if (tsd->pdev == nullptr) {
			// This one is not on the list yet, so stripe_free would miss it; that call gives back
			// the disks opened in earlier rounds.
			kmem_free(tsd, sizeof(*tsd));
			stripe_free(tsc);
			return ENOENT;
		}
		tsd->offset = decimal(off);
		TAILQ_INSERT_TAIL(&tsc->stripe_devs, tsd, next);
	}
	*target_config = tsc;
	return 0;
}

char *
stripe_status(void *target_config)
{
	struct target_stripe_config *tsc = (struct target_stripe_config *)target_config;
	char *params = (char *)kmem_alloc(DM_STATUS_LEN, KM_SLEEP);
	char *tmp = (char *)kmem_alloc(DM_STATUS_LEN, KM_SLEEP);
	// The text repeats the words in the order stripe_init reads them: count, chunk size, then name
	// and offset pairs.
	snprintf(params, DM_STATUS_LEN, "%d %llu", tsc->stripe_num,
	    (unsigned long long)tsc->stripe_chunksize);
	struct target_stripe_dev *tsd;
	TAILQ_FOREACH(tsd, &tsc->stripe_devs, next) {
		snprintf(tmp, DM_STATUS_LEN, " %s %llu", tsd->pdev->name,
		    (unsigned long long)tsd->offset);
		// strlcat cuts the text at the end of the buffer instead of writing past it.
		strlcat(params, tmp, DM_STATUS_LEN);
	}
	kmem_free(tmp, DM_STATUS_LEN);
	return params;
}

int
stripe_strategy(struct dm_mapping *table_en, struct buf *bp)
{
	struct target_stripe_config *tsc = (struct target_stripe_config *)table_en->target_config;
	if (tsc == nullptr)
		return 0;
	uint64_t blkno = (uint64_t)bp->b_blkno, blks = (uint64_t)bp->b_resid / DEV_BSIZE;
	uint64_t chunk = tsc->stripe_chunksize;
	int blkoff = 0;
	// Each round sends the part that fits in one chunk. With chunks of 8, 2 stripes and 8 blocks
	// from block 20: stripe 2 at offset 4 is row 1 of the first disk, so 4 blocks go to its block
	// 12; then block 24 is stripe 3, row 1 of the second disk, and the other 4 go to its block 8.
	// Each disk's own offset is added on top.
	for (;;) {
		uint64_t stripe = blkno / chunk, stripe_off = blkno % chunk;
		uint64_t left = chunk - stripe_off;
		uint32_t num_blks = (uint32_t)(left < blks ? left : blks);
		uint64_t devnr = stripe % tsc->stripe_num, stripe_row = stripe / tsc->stripe_num;
		struct target_stripe_dev *tsd = TAILQ_FIRST(&tsc->stripe_devs);
		for (uint64_t i = 0; i < devnr; i++)
			tsd = TAILQ_NEXT(tsd, next);
		struct buf *nestbuf = getiobuf(nullptr, true);
		// blkoff is the place of this piece in bp's data and counts bytes, unlike the block
		// numbers. bp itself completes once its nested buffers have.
		nestiobuf_setup(bp, nestbuf, blkoff, (size_t)num_blks * DEV_BSIZE);
		nestbuf->b_blkno = (daddr_t)(stripe_row * chunk + stripe_off + tsd->offset);
		(void)VOP_STRATEGY(tsd->pdev->pdev_vnode, nestbuf);
		// The last piece covers all that is left. A request of 0 blocks also ends here, after one
		// round.
		if (num_blks == blks)
			break;
		blkno += num_blks;
		blkoff += (int)(num_blks * DEV_BSIZE);
		blks -= num_blks;
	}
	return 0;
}

int
stripe_sync(struct dm_mapping *table_en)
{
	struct target_stripe_config *tsc = (struct target_stripe_config *)table_en->target_config;
	int error = 0;
	struct target_stripe_dev *tsd;
	// Stops at the first disk that fails and returns its error; the disks after it are not asked
	// to sync.
	TAILQ_FOREACH(tsd, &tsc->stripe_devs, next)
		if ((error = sync_dev(tsd->pdev)) != 0)
			break;
	return error;
}

int
stripe_destroy(struct dm_mapping *table_en)
{
	struct target_stripe_config *tsc = (struct target_stripe_config *)table_en->target_config;
	if (tsc == nullptr)
		return 0;
	// Gives back the disks and frees the config, so the pointer in the entry is cleared below to
	// make a second call do nothing.
	stripe_free(tsc);
	dm_target_unbusy(table_en->target);
	table_en->target_config = nullptr;
	return 0;
}

int
stripe_deps(struct dm_mapping *table_en, prop_array_t prop_array)
{
	struct target_stripe_config *tsc = (struct target_stripe_config *)table_en->target_config;
	if (tsc == nullptr)
		return ENOENT;
	struct target_stripe_dev *tsd;
	TAILQ_FOREACH(tsd, &tsc->stripe_devs, next) {
		// Devices added before a failure stay in the array.
		int error = add_dev(tsd->pdev, prop_array);
		if (error)
			return error;
	}
	return 0;
}

int
stripe_secsize(struct dm_mapping *table_en, unsigned *secsizep)
{
	struct target_stripe_config *tsc = (struct target_stripe_config *)table_en->target_config;
	// The largest sector size among the disks wins: 512 and 4096 give 4096. Without a config the
	// answer is 0.
	unsigned secsize = 0;
	if (tsc != nullptr) {
		struct target_stripe_dev *tsd;
		TAILQ_FOREACH(tsd, &tsc->stripe_devs, next)
			if (tsd->pdev->pdev_secsize > secsize)
				secsize = tsd->pdev->pdev_secsize;
	}
	*secsizep = secsize;
	return 0;
}

} // namespace

void
dm_target_linear_register(void)
{
	// The handlers are filled in before dm_target_insert, because from then on a lookup can hand
	// the kind out.
	struct dm_target *dmt = dm_target_alloc("linear");
	dmt->version[0] = 1;
	dmt->version[1] = 0;
	dmt->version[2] = 2;
	dmt->init = linear_init;
	dmt->destroy = linear_destroy;
	dmt->deps = linear_deps;
	dmt->status = linear_status;
	dmt->strategy = linear_strategy;
	dmt->sync = linear_sync;
	dmt->upcall = linear_upcall;
	dmt->secsize = linear_secsize;
	(void)dm_target_insert(dmt);
}

void
dm_target_stripe_register(void)
{
	struct dm_target *dmt = dm_target_alloc("striped");
	dmt->version[0] = 1;
	dmt->version[1] = 0;
	dmt->version[2] = 3;
	dmt->init = stripe_init;
	dmt->destroy = stripe_destroy;
	dmt->deps = stripe_deps;
	dmt->status = stripe_status;
	dmt->strategy = stripe_strategy;
	dmt->sync = stripe_sync;
	dmt->upcall = linear_upcall;
	dmt->secsize = stripe_secsize;
	(void)dm_target_insert(dmt);
}
