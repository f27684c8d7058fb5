// The lookup minor of the control device: making, removing, filling and
// flushing pools and hash tables from the records programs give; their
// statistics and iteration are ip_lookup_iter.cc's.

#include "dist/ipf/netinet/ip_pool.h"
#include "dist/ipf/netinet/ip_fil_ctl.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"

namespace {

// The flush request.
struct lookup_flush {
	// 1 flushes pools, 2 flushes hash tables and -1 flushes both; lf_count carries the number
	// flushed back to the caller.
	int32_t lf_type;
	int32_t lf_unit;
	uint32_t lf_arg;
	uint32_t lf_count;
	char lf_name[16];
};
static_assert(sizeof(lookup_flush) == 32);

// What the operations read of the 124-byte pool node, the 76-byte hash
// entry and the 80-byte table a program gives.
constexpr uint32_t POOLNODE_SIZE = 124, HTENT_SIZE = 76, HTABLE_SIZE = 80;
// Byte offsets into the caller's records. The pool node's address and mask are structures at 48
// and 68, and the added 4 skips the first word of each to reach the address words.
constexpr int IPN_ADDR = 48 + 4, IPN_MASK = 68 + 4, IPN_INFO = 88;
constexpr int IPE_ADDR = 20, IPE_MASK = 36, IPE_GROUP = 60;
constexpr int IPH_SIZE = 36, IPH_FLAGS = 44, IPH_UNIT = 48, IPH_TYPE = 56;

// The direction and length are part of the command value, so the same number with IOC_IN alone and
// with IOC_IN | IOC_OUT gives two different commands. That is why the add, delete and statistics
// requests have a second form ending in W.
constexpr u_long lookup_cmd(u_long dir, int n, u_long len) { return _IOC(dir, 'r', n, len); }
constexpr u_long OP = sizeof(lookup_op);
constexpr u_long LOOKUPIOC_ADDTABLE = lookup_cmd(IOC_IN | IOC_OUT, 60, OP);
constexpr u_long LOOKUPIOC_DELTABLE = lookup_cmd(IOC_IN, 61, OP);
constexpr u_long LOOKUPIOC_FLUSH = lookup_cmd(IOC_IN | IOC_OUT, 65, sizeof(lookup_flush));
constexpr u_long LOOKUPIOC_ADDNODE = lookup_cmd(IOC_IN, 67, OP);
constexpr u_long LOOKUPIOC_ADDNODEW = lookup_cmd(IOC_IN | IOC_OUT, 67, OP);
constexpr u_long LOOKUPIOC_DELNODE = lookup_cmd(IOC_IN, 68, OP);
constexpr u_long LOOKUPIOC_DELNODEW = lookup_cmd(IOC_IN | IOC_OUT, 68, OP);
constexpr u_long LOOKUPIOC_STAT = lookup_cmd(IOC_IN, 64, OP);
constexpr u_long LOOKUPIOC_STATW = lookup_cmd(IOC_IN | IOC_OUT, 64, OP);
constexpr u_long LOOKUPIOC_ITER = lookup_cmd(IOC_IN | IOC_OUT, 95, IPF_OBJ);
constexpr u_long LOOKUPIOC_DELTOKEN = lookup_cmd(IOC_IN | IOC_OUT, 94, 4);

inline void *
uaddr(uint32_t a)
{
	return (void *)(uintptr_t)a;
}

// Creates a pool or hash table; runs with ip_poolrw held as writer, so the name test and the
// creation cannot be split by another request. Anonymous tables skip the name test.
int
addtable(lookup_op *op)
{
	if (op->lo_type == LOOKUP_POOL) {
		if ((op->lo_arg & LOOKUP_ANON) == 0 && ip_pool_find(op->lo_unit, op->lo_name) != nullptr)
			return EEXIST;
		return ip_pool_create(op);
	}
	if ((op->lo_arg & LOOKUP_ANON) == 0 && fr_findhtable(op->lo_unit, op->lo_name) != nullptr)
		return EEXIST;
	uint8_t rec[HTABLE_SIZE];
	// The size must match exactly, since the fields are picked out of the record at fixed offsets.
	if (op->lo_size != HTABLE_SIZE)
		return EINVAL;
	if (copyin(uaddr(op->lo_struct), rec, sizeof(rec)) != 0)
		return EFAULT;
	iphtable_req req;
	memset(&req, 0, sizeof(req));
	memcpy(&req.iph_size, rec + IPH_SIZE, 4);
	memcpy(&req.iph_flags, rec + IPH_FLAGS, 4);
	memcpy(&req.iph_unit, rec + IPH_UNIT, 4);
	memcpy(&req.iph_type, rec + IPH_TYPE, 4);
	return fr_newhtable(op, &req);
}

// Adds or deletes one entry of a named table. A missing table gives ESRCH for both kinds. For a
// pool, adding a network that is already there gives EEXIST, and deleting one that is not gives
// ENOENT.
int
node(lookup_op *op, bool add)
{
	if (op->lo_type == LOOKUP_POOL) {
		if (op->lo_size != POOLNODE_SIZE)
			return EINVAL;
		uint8_t rec[POOLNODE_SIZE];
		if (copyin(uaddr(op->lo_struct), rec, sizeof(rec)) != 0)
			return EFAULT;
		ip_pool *p = ip_pool_find(op->lo_unit, op->lo_name);
		if (p == nullptr)
			return ESRCH;
		uint32_t addr[4], mask[4];
		int32_t info;
		memcpy(addr, rec + IPN_ADDR, 16);
		memcpy(mask, rec + IPN_MASK, 16);
		memcpy(&info, rec + IPN_INFO, 4);
		// An exact match on address and mask, so a network inside a wider one is still a separate
		// entry.
		ip_pool_node *n = ip_pool_findeq(p, addr, mask);
		if (add)
			return n != nullptr ? EEXIST : ip_pool_insert(p, addr, mask, info);
		return n == nullptr ? ENOENT : ip_pool_remove(p, n);
	}
	if (op->lo_size != HTENT_SIZE)
		return EINVAL;
	uint8_t rec[HTENT_SIZE];
	if (copyin(uaddr(op->lo_struct), rec, sizeof(rec)) != 0)
		return EFAULT;
	iphtable *t = fr_findhtable(op->lo_unit, op->lo_name);
	if (t == nullptr)
		return ESRCH;
	iphtent_req e;
	memset(&e, 0, sizeof(e));
	// Just the first address word and first mask word are taken, and they stay in network order as
	// iphtent_req expects.
	memcpy(&e.ipe_addr, rec + IPE_ADDR, 4);
	memcpy(&e.ipe_mask, rec + IPE_MASK, 4);
	memcpy(e.ipe_group, rec + IPE_GROUP, 16);
	return add ? fr_addhtent(t, &e) : fr_delhtent_req(t, &e);
}

}  // namespace

// Dispatches the minor's requests. Iteration, token deletion and flushing carry their own
// structures and are handled first; what remains is a lookup_op, whose unit and type are checked
// once here so that addtable, node and ip_lookup_stat can index by unit and treat a type other
// than pool as a hash table.
int
ip_lookup_ioctl(void *data, u_long cmd, int, uid_t uid, void *owner)
{
	// Has to come before ip_poolrw is taken, because the iterator acquires that lock itself, as
	// reader and then as writer.
	if (cmd == LOOKUPIOC_ITER)
		return ip_lookup_iter(data, uid, owner);
	if (cmd == LOOKUPIOC_DELTOKEN) {
		int32_t type;
		memcpy(&type, data, sizeof(type));
		return ipf_deltoken(type, (int)uid, owner);
	}
	if (cmd == LOOKUPIOC_FLUSH) {
		lookup_flush lf;
		memcpy(&lf, data, sizeof(lf));
		// Unlike the other requests, a flush may name unit -1, which is passed on to the flush
		// functions as it is.
		if (lf.lf_unit < -1 || lf.lf_unit >= IPL_LOGSIZE)
			return EINVAL;
		if (lf.lf_type != 1 && lf.lf_type != 2 && lf.lf_type != -1)
			return EINVAL;
		int n = 0;
		rw_enter(&ip_poolrw, RW_WRITER);
		if (lf.lf_type == 1 || lf.lf_type == -1)
			n += ip_pool_flush(lf.lf_unit);
		if (lf.lf_type == 2 || lf.lf_type == -1)
			n += fr_flushhtable(lf.lf_unit);
		rw_exit(&ip_poolrw);
		lf.lf_count = (uint32_t)n;
		memcpy(data, &lf, sizeof(lf));
		return 0;
	}
	lookup_op op;
	memcpy(&op, data, sizeof(op));
	if (op.lo_unit < 0 || op.lo_unit >= IPL_LOGSIZE)
		return EINVAL;
	if (op.lo_type != LOOKUP_POOL && op.lo_type != LOOKUP_HASH)
		return EINVAL;
	// The name comes from the caller and may fill all 16 bytes; the lookups below treat it as a
	// string.
	op.lo_name[15] = '\0';
	int error;
	rw_enter(&ip_poolrw, RW_WRITER);
	switch (cmd) {
	case LOOKUPIOC_ADDTABLE:
		error = addtable(&op);
		// For an anonymous table the request is copied back, so that what creation stored in op
		// reaches the caller.
		if (error == 0 && (op.lo_arg & LOOKUP_ANON) != 0)
			memcpy(data, &op, sizeof(op));
		break;
	case LOOKUPIOC_DELTABLE:
		error = op.lo_type == LOOKUP_POOL ? ip_pool_destroy(op.lo_unit, op.lo_name) :
		    fr_removehtable(op.lo_unit, op.lo_name);
		break;
	case LOOKUPIOC_STAT:
	case LOOKUPIOC_STATW:
		error = ip_lookup_stat(&op);
		break;
	case LOOKUPIOC_ADDNODE:
	case LOOKUPIOC_ADDNODEW:
		error = node(&op, true);
		break;
	case LOOKUPIOC_DELNODE:
	case LOOKUPIOC_DELNODEW:
		error = node(&op, false);
		break;
	default:
		error = EINVAL;
		break;
	}
	rw_exit(&ip_poolrw);
	return error;
}
