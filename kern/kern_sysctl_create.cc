// Changes of the sysctl tree's shape: create, destroy, describe and mmap,
// the kernel-side creation interface and the teardown logs of modules.

#include "sys/types.h"
#include "sys/ksyms.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/lwp.h"
#include "sys/kauth.h"
#include "sys/sysctl.h"
#include "lib/libkern/libkern.h"
#include "kern/kern_sysctl.h"


// Changes which nodes the sysctl tree holds, and keeps the arrays, parent pointers and versions in
// step with it. sysctl_dispatch reaches the handlers for create, destroy, describe and mmap;
// sysctl_createv and sysctl_destroyv take the writer lock and call the first two on behalf of the
// kernel, with a null l. Children lie by value in one array sorted by number, so an insertion or
// removal can move siblings, and a node pointer holds only until the next change. A log records
// what sysctl_createv made, newest first, and sysctl_teardown replays it to remove those nodes.
enum : size_t {
	SYSCTL_DESC_BUFSIZE = 1024,
	SYSCTL_DESC_MAXTEXT = 1008,
	SYSCTL_STR_PIECE = 4096,
	SYSCTL_STR_MAX = 0x21000,
	SYSCTL_SYM_MAX = 128,
};

static bool
sysctl_writable(const struct sysctlnode *n)
{
	return (n->sysctl_flags & CTLFLAG_READWRITE) != 0;
}

// Every slot of pnode's array points back at pnode, and each child's own
// array points back at the child where it now lies.
static void
sysctl_fixparents(struct sysctlnode *pnode)
{
	struct sysctlnode *c = pnode->sysctl_child;

	// Unused slots get the pointer too, hence csize and not clen. The inner loop is needed because
	// a child that moved leaves its own children pointing at its old place.
	for (u_int i = 0; i < pnode->sysctl_csize; i++) {
		c[i].sysctl_parent = pnode;
		if (i >= pnode->sysctl_clen || c[i].sysctl_child == nullptr)
			continue;
		for (u_int j = 0; j < c[i].sysctl_csize; j++)
			c[i].sysctl_child[j].sysctl_parent = &c[i];
	}
}

static void
sysctl_bump_versions(struct sysctlnode *node)
{
	// The node and its ancestors up to the root share one new version, while other branches keep
	// theirs. With the root at 41, the node, its parents and the root all become 42.
	const uint32_t v = sysctl_rootof(node)->sysctl_ver + 1;

	for (; node != nullptr; node = node->sysctl_parent)
		node->sysctl_ver = v;
}

static bool
sysctl_name_ok(const char *s)
{
	// Empty names and names with a digit in front are refused.
	if (s[0] == '\0' || (s[0] >= '0' && s[0] <= '9'))
		return false;
	size_t i = 0;
	for (; i < SYSCTL_NAMELEN && s[i] != '\0'; i++) {
		const char c = s[i];
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
		      c == '-' || c == '_'))
			return false;
	}
	// Reaching SYSCTL_NAMELEN means that no NUL was found in the field.
	return i < SYSCTL_NAMELEN;
}

// The length of a program's string value, NUL included.
static int
sysctl_user_strlen(struct lwp *l, const void *uaddr, size_t *lenp)
{
	// The string is read piece by piece into a scratch buffer just to find its end; ENAMETOOLONG
	// means that this piece had no NUL. With 5000 bytes, the first piece is full and the second
	// gives 904, so *lenp is 4096 + 904. After 33 pieces without an end the answer is ERANGE.
	char *buf = (char *)malloc(SYSCTL_STR_PIECE, M_TEMP, M_NOWAIT);
	if (buf == nullptr)
		return ENOMEM;
	int error = ERANGE;
	for (size_t off = 0; off < SYSCTL_STR_MAX; off += SYSCTL_STR_PIECE) {
		size_t done = 0;
		int e = sysctl_copyinstr(l, (const char *)uaddr + off, buf, SYSCTL_STR_PIECE, &done);
		if (e == 0) {
			*lenp = off + done;
			error = 0;
			break;
		}
		if (e != ENAMETOOLONG) {
			error = e;
			break;
		}
	}
	free(buf, M_TEMP);
	return error;
}

int
sysctl_create(SYSCTLFN_ARGS)
{
	// The order is checks, then the value's memory, then room in the array, and the node last, so
	// a request that fails a check leaves the tree as it was. The caller must hold the tree lock
	// as writer.
	struct sysctlnode *pnode = (struct sysctlnode *)__UNCONST(rnode);
	int error;

	if (!sysctl_version_ok(rnode, "sysctl_create", "rnode"))
		return EINVAL;
	if (namelen != 1 || (name[0] != CTL_CREATE && name[0] != CTL_CREATESYM))
		return EINVAL;
	if (l != nullptr) {
		error = sysctl_auth(l, KAUTH_REQ_SYSTEM_SYSCTL_ADD);
		if (error != 0)
			return error;
		if (!sysctl_writable(pnode))
			return EPERM;
	}
	// Once the tree is permanent, additions need both this tree's root and the main root to be
	// writable, for the kernel too.
	const struct sysctlnode *root = sysctl_rootof(pnode);
	if ((root->sysctl_flags & CTLFLAG_PERMANENT) != 0 &&
	    (!sysctl_writable(root) || !sysctl_writable(&sysctl_root)))
		return EPERM;
	if (SYSCTL_TYPE(pnode->sysctl_flags) != CTLTYPE_NODE)
		return ENOTDIR;
	if ((pnode->sysctl_flags & CTLFLAG_ALIAS) != 0) {
		printf("sysctl_create: attempt to add node to aliased node %p\n", pnode);
		return EINVAL;
	}

	struct sysctlnode nnode;
	int v = 0;
	error = sysctl_cvt_in(l, &v, newp, newlen, &nnode);
	if (error != 0)
		return error;
	// The parent follows from the path, so a record that brings its own is refused.
	if (nnode.sysctl_parent != nullptr)
		return EINVAL;
	int nm = nnode.sysctl_num;
	if (nm == CTL_CREATESYM)
		nm = CTL_CREATE;
	if (nm < 0 && nm != CTL_CREATE)
		return EINVAL;
	if (!sysctl_name_ok(nnode.sysctl_name))
		return EINVAL;

	uint32_t flags = SYSCTL_FLAGS(nnode.sysctl_flags);
	const int type = SYSCTL_TYPE(nnode.sysctl_flags);
	// at is where the new child goes to keep the array sorted by number: one past the last child
	// with a smaller number.
	u_int at = 0;
	if (pnode->sysctl_child != nullptr && pnode->sysctl_clen > 0) {
		// A child that matches any number must be the sole child, as the walk looks at the first
		// slot alone to find it.
		if ((flags & CTLFLAG_ANYNUMBER) != 0 ||
		    (pnode->sysctl_child[0].sysctl_flags & CTLFLAG_ANYNUMBER) != 0)
			return EINVAL;
		for (u_int i = 0; i < pnode->sysctl_clen; i++) {
			const struct sysctlnode *c = &pnode->sysctl_child[i];
			// A clash in number or name returns the existing node along with EEXIST;
			// sysctl_createv uses that to accept a repeated creation.
			if (c->sysctl_num == nm || strcmp(c->sysctl_name, nnode.sysctl_name) == 0) {
				size_t sz;
				(void)sysctl_cvt_out(l, v, c, oldp, oldp != nullptr ? *oldlenp : 0, &sz);
				*oldlenp = sz;
				return EEXIST;
			}
			if (c->sysctl_num < nm)
				at = i + 1;
		}
	}
	if (nnode.sysctl_ver != 0 && nnode.sysctl_ver != root->sysctl_ver &&
	    nnode.sysctl_ver != pnode->sysctl_ver)
		return EINVAL;

	if (l != nullptr) {
		if (nnode.sysctl_func != nullptr || (flags & ~(uint32_t)SYSCTL_USERFLAGS) != 0)
			return EPERM;
		// A program names no kernel address: its value is copied in.
		if (name[0] == CTL_CREATESYM)
			return EPERM;
		// A program's leaf value gets memory of its own in the kernel, unless it is kept in the
		// node itself.
		if (type != CTLTYPE_NODE && (flags & CTLFLAG_IMMEDIATE) == 0)
			flags |= CTLFLAG_OWNDATA;
	}
	if ((flags & CTLFLAG_PERMANENT) != 0 && (sysctl_root.sysctl_flags & CTLFLAG_PERMANENT) != 0)
		return EPERM;
	// A value lies either in the node or in memory of its own, so the two flags exclude each
	// other.
	if ((flags & CTLFLAG_OWNDATA) != 0 && (flags & CTLFLAG_IMMEDIATE) != 0)
		return EINVAL;
	if ((flags & CTLFLAG_IMMEDIATE) != 0 && type != CTLTYPE_INT && type != CTLTYPE_QUAD &&
	    type != CTLTYPE_BOOL)
		return EINVAL;

	// Size 0 asks for the type's natural size; any other size must match for int, quad and bool.
	size_t sz = nnode.sysctl_size;
	int32_t alias = 0;
	switch (type) {
	case CTLTYPE_NODE:
		if ((flags & CTLFLAG_ALIAS) != 0) {
			alias = nnode.sysctl_alias;
			if (alias < 0)
				return EINVAL;
			// The alias is taken out of the record before the child fields are tested, which all
			// have to be zero.
			nnode.sysctl_alias = 0;
		}
		if (sz != 0 || nnode.sysctl_csize != 0 || nnode.sysctl_clen != 0 ||
		    nnode.sysctl_child != nullptr || (flags & CTLFLAG_OWNDATA) != 0)
			return EINVAL;
		sz = sizeof(struct sysctlnode);
		break;
	case CTLTYPE_INT:
		if (sz != 0 && sz != sizeof(int32_t))
			return EINVAL;
		sz = sizeof(int32_t);
		break;
	case CTLTYPE_QUAD:
		if (sz != 0 && sz != sizeof(uint64_t))
			return EINVAL;
		sz = sizeof(uint64_t);
		break;
	case CTLTYPE_BOOL:
		if (sz != 0 && sz != 1)
			return EINVAL;
		sz = 1;
		break;
	case CTLTYPE_STRING:
		// A given size is kept as the room for later writes. With size 0 the current string is
		// measured, NUL included; a kernel string with a handler may stay at 0.
		if (sz != 0)
			break;
		if (l != nullptr) {
			if (nnode.sysctl_data == nullptr)
				return EINVAL;
			error = sysctl_user_strlen(l, nnode.sysctl_data, &sz);
			if (error != 0)
				return error;
		} else if (nnode.sysctl_func == nullptr) {
			if (nnode.sysctl_data == nullptr)
				return EINVAL;
			sz = strlen((const char *)nnode.sysctl_data) + 1;
		}
		break;
	case CTLTYPE_STRUCT:
		// A struct has no natural size, so 0 passes just for a kernel node whose handler knows the
		// size.
		if (sz == 0 && (l != nullptr || nnode.sysctl_func == nullptr ||
		                (flags & CTLFLAG_OWNDATA) != 0))
			return EINVAL;
		break;
	default:
		return EINVAL;
	}

	void *own = nullptr, *data = nnode.sysctl_data;
	if ((flags & CTLFLAG_OWNDATA) != 0) {
		// Zeroed, so a node created without an initial value starts out as zeros. Until the node
		// is linked in, each later failure has to free this memory.
		own = malloc(sz, M_SYSCTLDATA, M_NOWAIT | M_ZERO);
		if (own == nullptr)
			return ENOMEM;
		if (data != nullptr) {
			error = sysctl_copyin(l, data, own, sz);
			if (error != 0) {
				free(own, M_SYSCTLDATA);
				return error;
			}
		}
		data = own;
	} else if (data != nullptr && (flags & CTLFLAG_IMMEDIATE) == 0 &&
	           name[0] == CTL_CREATESYM) {
		// Here the value is the name of a kernel symbol, which is replaced by the symbol's
		// address.
		char sym[SYSCTL_SYM_MAX];
		size_t done;
		error = sysctl_copyinstr(l, data, sym, sizeof(sym), &done);
		if (error != 0)
			return error;
		unsigned long val = 0;
		error = ksyms_getval(nullptr, sym, &val, 0);
		if (error != 0)
			return error;
		data = (void *)val;
	}
	// A leaf must have a value somewhere; a kernel node with a handler is the exception.
	if (type != CTLTYPE_NODE && own == nullptr && data == nullptr &&
	    (flags & CTLFLAG_IMMEDIATE) == 0 && !(l == nullptr && nnode.sysctl_func != nullptr))
		return EINVAL;

	if (pnode->sysctl_child == nullptr) {
		// Room for 8 children at first, but one slot is enough for a child that matches any
		// number, since it can have no siblings.
		const u_int n = (flags & CTLFLAG_ANYNUMBER) != 0 ? 1 : 8;
		pnode->sysctl_child = (struct sysctlnode *)malloc(n * sizeof(struct sysctlnode),
		                                                  M_SYSCTLNODE, M_NOWAIT | M_ZERO);
		if (pnode->sysctl_child == nullptr) {
			if (own != nullptr)
				free(own, M_SYSCTLDATA);
			return ENOMEM;
		}
		pnode->sysctl_csize = n;
		pnode->sysctl_clen = 0;
		sysctl_fixparents(pnode);
	}
	if (nm == CTL_CREATE) {
		// The counter sits in the main root, even for nodes of another tree. If a sibling has the
		// number, the next one is tried and the scan starts over, with i wrapping from -1 to 0. If
		// 1025 is taken, 1026 is compared with all children again.
		nm = ++sysctl_root.sysctl_num;
		for (u_int i = 0; i < pnode->sysctl_clen; i++) {
			if (pnode->sysctl_child[i].sysctl_num == nm) {
				nm++;
				i = (u_int)-1;
			}
		}
		// The place found earlier was for CTL_CREATE and not for the number now chosen, so it is
		// worked out again.
		at = 0;
		for (u_int i = 0; i < pnode->sysctl_clen; i++) {
			if (pnode->sysctl_child[i].sysctl_num < nm)
				at = i + 1;
		}
	}

	// A full array is replaced by one of twice the size, 8 becoming 16. The old array is freed, so
	// pointers into it are dead, and the parent pointers must be set again.
	if (pnode->sysctl_clen == pnode->sysctl_csize) {
		const u_int n = pnode->sysctl_csize * 2;
		struct sysctlnode *na = (struct sysctlnode *)malloc(n * sizeof(struct sysctlnode),
		                                                    M_SYSCTLNODE, M_NOWAIT | M_ZERO);
		if (na == nullptr) {
			if (own != nullptr)
				free(own, M_SYSCTLDATA);
			return ENOMEM;
		}
		memcpy(na, pnode->sysctl_child, pnode->sysctl_csize * sizeof(struct sysctlnode));
		free(pnode->sysctl_child, M_SYSCTLNODE);
		pnode->sysctl_child = na;
		pnode->sysctl_csize = n;
		sysctl_fixparents(pnode);
	}
	struct sysctlnode *c = pnode->sysctl_child;
	if (at < pnode->sysctl_clen) {
		memmove(&c[at + 1], &c[at], (pnode->sysctl_clen - at) * sizeof(struct sysctlnode));
		// After the shift this slot still holds the old child's fields, which would otherwise show
		// through in the new node.
		memset(&c[at], 0, sizeof(c[at]));
	}
	pnode->sysctl_clen++;
	sysctl_fixparents(pnode);

	struct sysctlnode *node = &c[at];
	memcpy(node->sysctl_name, nnode.sysctl_name, SYSCTL_NAMELEN);
	node->sysctl_num = nm;
	node->sysctl_size = sz;
	// CTLFLAG_OWNDATA is set just when memory was allocated here, because sysctl_free_value frees
	// whatever carries it.
	node->sysctl_flags = SYSCTL_VERSION | (uint32_t)type | (flags & ~(uint32_t)CTLFLAG_OWNDATA);
	if (own != nullptr) {
		node->sysctl_flags |= CTLFLAG_OWNDATA;
		node->sysctl_data = own;
	} else if (type == CTLTYPE_NODE) {
		if ((flags & CTLFLAG_ALIAS) != 0)
			node->sysctl_alias = alias;
	} else if ((flags & CTLFLAG_IMMEDIATE) != 0) {
		if (type == CTLTYPE_INT)
			node->sysctl_idata = nnode.sysctl_idata;
		else if (type == CTLTYPE_BOOL) {
			// A program's record may hold any byte there: true unless zero.
			uint8_t b;
			memcpy(&b, &nnode.sysctl_bdata, 1);
			node->sysctl_bdata = b != 0;
		}
		else
			node->sysctl_qdata = nnode.sysctl_qdata;
	} else {
		node->sysctl_data = data;
	}
	node->sysctl_func = nnode.sysctl_func;
	node->sysctl_desc = nullptr;
	node->sysctl_parent = pnode;

	// Needs sysctl_parent to be set, as the versions are passed up along it.
	sysctl_bump_versions(node);
	size_t osz;
	(void)sysctl_cvt_out(l, v, node, oldp, oldp != nullptr ? *oldlenp : 0, &osz);
	*oldlenp = osz;
	return 0;
}

static void
sysctl_free_value(struct sysctlnode *node)
{
	// Frees just what the flags mark as the node's own; borrowed values and descriptions stay with
	// their owners. The flags are cleared so that a second call frees nothing.
	if ((node->sysctl_flags & CTLFLAG_OWNDATA) != 0 && node->sysctl_data != nullptr)
		free(node->sysctl_data, M_SYSCTLDATA);
	if ((node->sysctl_flags & CTLFLAG_OWNDESC) != 0 && node->sysctl_desc != nullptr)
		free(__UNCONST(node->sysctl_desc), M_SYSCTLDATA);
	node->sysctl_flags &= ~(uint32_t)(CTLFLAG_OWNDATA | CTLFLAG_OWNDESC);
	node->sysctl_desc = nullptr;
}

int
sysctl_destroy(SYSCTLFN_ARGS)
{
	struct sysctlnode *pnode = (struct sysctlnode *)__UNCONST(rnode);
	int error;

	if (!sysctl_version_ok(rnode, "sysctl_destroy", "rnode"))
		return EINVAL;
	if (namelen != 1 || name[0] != CTL_DESTROY)
		return EINVAL;
	if (l != nullptr) {
		error = sysctl_auth(l, KAUTH_REQ_SYSTEM_SYSCTL_DELETE);
		if (error != 0)
			return error;
		if (!sysctl_writable(pnode))
			return EPERM;
	}
	// Unlike in sysctl_create, this holds before the tree is permanent as well.
	if (!sysctl_writable(sysctl_rootof(pnode)) || !sysctl_writable(&sysctl_root))
		return EPERM;
	if (newp == nullptr)
		return EINVAL;
	struct sysctlnode dnode;
	int v = 0;
	error = sysctl_cvt_in(l, &v, newp, newlen, &dnode);
	if (error != 0)
		return error;

	// The number must match. A name or a version narrows the choice if given; an empty name or
	// version 0 matches any.
	u_int i = 0;
	struct sysctlnode *c = pnode->sysctl_child;
	for (; c != nullptr && i < pnode->sysctl_clen; i++) {
		if (c[i].sysctl_num != dnode.sysctl_num)
			continue;
		if (dnode.sysctl_name[0] != '\0' &&
		    strncmp(c[i].sysctl_name, dnode.sysctl_name, SYSCTL_NAMELEN) != 0)
			continue;
		if (dnode.sysctl_ver != 0 && dnode.sysctl_ver != c[i].sysctl_ver)
			continue;
		break;
	}
	if (c == nullptr || i == pnode->sysctl_clen)
		return ENOENT;
	struct sysctlnode *node = &c[i];
	if ((node->sysctl_flags & CTLFLAG_PERMANENT) != 0)
		return EPERM;
	// Children must go first. sysctl_destroyv and sysctl_teardown both count on this refusal for
	// directories still in use.
	if (SYSCTL_TYPE(node->sysctl_flags) == CTLTYPE_NODE && node->sysctl_clen != 0)
		return ENOTEMPTY;

	sysctl_free_value(node);
	if (SYSCTL_TYPE(node->sysctl_flags) == CTLTYPE_NODE && node->sysctl_child != nullptr)
		free(node->sysctl_child, M_SYSCTLNODE);
	// The slot is overwritten next, so the answer to the caller is made from a copy.
	struct sysctlnode copy = *node;
	copy.sysctl_child = nullptr;

	pnode->sysctl_clen--;
	// With 5 children and i at 1, clen becomes 4, three nodes move down by one, and slot 4 is
	// cleared for later use.
	memmove(&c[i], &c[i + 1], (pnode->sysctl_clen - i) * sizeof(struct sysctlnode));
	memset(&c[pnode->sysctl_clen], 0, sizeof(struct sysctlnode));
	// An empty node keeps no array. sysctl_create allocates a new one when sysctl_child is null.
	if (pnode->sysctl_clen == 0) {
		free(c, M_SYSCTLNODE);
		pnode->sysctl_child = nullptr;
		pnode->sysctl_csize = 0;
	} else {
		sysctl_fixparents(pnode);
	}
	// The removed node cannot carry a new version, so its parent and the nodes above get it.
	sysctl_bump_versions(pnode);

	size_t sz;
	(void)sysctl_cvt_out(l, v, &copy, oldp, oldp != nullptr ? *oldlenp : 0, &sz);
	*oldlenp = sz;
	return 0;
}

int
sysctl_describe(SYSCTLFN_ARGS)
{
	// Without newp all children are described. With it a single child is picked by number, and if
	// the record brings a text, that is set first and then reported back.
	struct sysctlnode *pnode = (struct sysctlnode *)__UNCONST(rnode);
	int error;

	if (!sysctl_version_ok(rnode, "sysctl_query", "rnode"))
		return EINVAL;
	if (SYSCTL_TYPE(pnode->sysctl_flags) != CTLTYPE_NODE)
		return ENOTDIR;
	if (namelen != 1 || name[0] != CTL_DESCRIBE)
		return EINVAL;

	struct sysctlnode dnode;
	struct sysctlnode *one = nullptr;
	bool only_one = false;
	int v = SYSCTL_VERSION;
	if (newp != nullptr) {
		error = sysctl_cvt_in(l, &v, newp, newlen, &dnode);
		if (error != 0)
			return error;
		only_one = true;
		for (u_int i = 0; i < pnode->sysctl_clen; i++) {
			if (pnode->sysctl_child[i].sysctl_num == dnode.sysctl_num)
				one = &pnode->sysctl_child[i];
		}
		if (dnode.sysctl_desc != nullptr) {
			if (l != nullptr) {
				error = sysctl_auth(l, KAUTH_REQ_SYSTEM_SYSCTL_DESC);
				if (error != 0)
					return error;
			}
			if (one == nullptr)
				return ENOENT;
			if (dnode.sysctl_ver != 0 && dnode.sysctl_ver != one->sysctl_ver)
				return EINVAL;
			if ((sysctl_root.sysctl_flags & CTLFLAG_PERMANENT) != 0 &&
			    (!sysctl_writable(sysctl_rootof(one)) || !sysctl_writable(&sysctl_root)))
				return EPERM;
			if ((one->sysctl_flags & CTLFLAG_PERMANENT) != 0)
				return EPERM;
			// A program may give a description to a node that has none, but may not replace one.
			if (l != nullptr && one->sysctl_desc != nullptr)
				return EPERM;
			const char *text = dnode.sysctl_desc;
			bool owned = false;
			// Text from a program must be copied, while a kernel caller's string is kept by its
			// pointer unless it asks for a copy. The text goes through a full-size buffer first,
			// so that the lasting copy takes just the bytes needed.
			if (l != nullptr || (dnode.sysctl_flags & CTLFLAG_OWNDESC) != 0) {
				char *tmp = (char *)malloc(SYSCTL_DESC_BUFSIZE, M_TEMP, M_NOWAIT);
				if (tmp == nullptr)
					return ENOMEM;
				size_t done = 0;
				error = sysctl_copyinstr(l, text, tmp, SYSCTL_DESC_BUFSIZE, &done);
				char *mine = error == 0 ? (char *)malloc(done, M_SYSCTLDATA, M_NOWAIT) : nullptr;
				if (error == 0 && mine == nullptr)
					error = ENOMEM;
				if (mine != nullptr)
					memcpy(mine, tmp, done);
				free(tmp, M_TEMP);
				if (error != 0)
					return error;
				text = mine;
				owned = true;
			}
			// The old text is freed only now that the new one is ready, so a failure above leaves
			// the node with its description.
			if ((one->sysctl_flags & CTLFLAG_OWNDESC) != 0 && one->sysctl_desc != nullptr)
				free(__UNCONST(one->sysctl_desc), M_SYSCTLDATA);
			one->sysctl_desc = text;
			if (owned)
				one->sysctl_flags |= CTLFLAG_OWNDESC;
			else
				one->sysctl_flags &= ~(uint32_t)CTLFLAG_OWNDESC;
		}
	}

	char *work = (char *)malloc(SYSCTL_DESC_BUFSIZE, M_TEMP, M_NOWAIT | M_ZERO);
	if (work == nullptr)
		return ENOMEM;
	size_t left = oldp != nullptr ? *oldlenp : 0, total = 0;
	char *out = (char *)oldp;
	bool described = false;
	error = 0;
	for (u_int i = 0; i < pnode->sysctl_clen; i++) {
		struct sysctlnode *c = &pnode->sysctl_child[i];
		if (only_one && c != one)
			continue;
		// Private children are left out without an error. If the one child asked for is private,
		// the caller gets ENOENT.
		if (l != nullptr && (c->sysctl_flags & CTLFLAG_PRIVATE) != 0 &&
		    sysctl_auth(l, KAUTH_REQ_SYSTEM_SYSCTL_PRVT) != 0)
			continue;
		struct sysctldesc *d = (struct sysctldesc *)work;
		// Clears what the previous child's longer text may have left in the shared buffer.
		memset(work, 0, SYSCTL_DESC_BUFSIZE);
		d->descr_num = c->sysctl_num;
		d->descr_ver = c->sysctl_ver;
		// A missing description counts as an empty string, one byte for its NUL. A text too long
		// for the buffer is sent as empty too.
		size_t len = 1;
		if (c->sysctl_desc != nullptr) {
			size_t done = 0;
			if (copystr(c->sysctl_desc, d->descr_str, SYSCTL_DESC_MAXTEXT, &done) == 0)
				len = done;
			else
				d->descr_str[0] = '\0';
		}
		d->descr_len = (uint32_t)len;
		const size_t rsz = sysctldesc_size(len);
		if (out != nullptr && rsz <= left) {
			error = sysctl_copyout(l, d, out, rsz);
			if (error != 0)
				break;
			out += rsz;
			left -= rsz;
		}
		// Records that do not fit still count, so the caller learns the full size.
		total += rsz;
		described = true;
		if (only_one)
			break;
	}
	free(work, M_TEMP);
	if (error != 0)
		return error;
	if (only_one && !described)
		return ENOENT;
	*oldlenp = total;
	return 0;
}

int
sysctl_mmap(SYSCTLFN_ARGS)
{
	if (!sysctl_version_ok(rnode, "sysctl_mmap", "rnode"))
		return EINVAL;
	if (l == nullptr)
		return EPERM;
	struct sysctlnode nnode;
	int v = 0;
	if (newp == nullptr || newlen != sizeof(nnode))
		return EINVAL;
	int error = sysctl_cvt_in(l, &v, newp, newlen, &nnode);
	if (error != 0)
		return error;
	if (namelen != 1)
		return EOPNOTSUPP;
	// The child is looked up by the number in the record, and the work is left to that child's
	// handler. It must have one and carry CTLFLAG_MMAP.
	const struct sysctlnode *node = rnode;
	int nm = nnode.sysctl_num;
	error = sysctl_locate(l, &nm, 1, &node, nullptr);
	if (error != 0)
		return error;
	if (node->sysctl_func == nullptr || (node->sysctl_flags & CTLFLAG_MMAP) == 0)
		return EOPNOTSUPP;
	return (*node->sysctl_func)(name, namelen, oldp, oldlenp, newp, sizeof(nnode), oname, l,
	                            node);
}

// --- Teardown logs.

static int
sysctl_log_realloc(struct sysctllog *log)
{
	// The log fills from the top down, so the old contents go to the upper half and the free space
	// grows at the bottom. With size 16 and 2 left, the new size is 32 with 18 left.
	const int n = log->log_size * 2;
	int *a = (int *)malloc((size_t)n * sizeof(int), M_SYSCTLDATA, M_NOWAIT | M_ZERO);
	if (a == nullptr)
		return ENOMEM;
	memcpy(a + log->log_size, log->log_num, (size_t)log->log_size * sizeof(int));
	free(log->log_num, M_SYSCTLDATA);
	log->log_num = a;
	log->log_left += log->log_size;
	log->log_size = n;
	return 0;
}

static void
sysctl_log_add(struct sysctllog **logp, const struct sysctlnode *node)
{
	struct sysctllog *log = *logp;
	if (log == nullptr) {
		log = (struct sysctllog *)malloc(sizeof(*log), M_SYSCTLDATA, M_NOWAIT | M_ZERO);
		// Without memory the node is not recorded, so teardown will not remove it.
		if (log == nullptr)
			return;
		log->log_num = (int *)malloc(16 * sizeof(int), M_SYSCTLDATA, M_NOWAIT | M_ZERO);
		if (log->log_num == nullptr) {
			free(log, M_SYSCTLDATA);
			return;
		}
		log->log_size = log->log_left = 16;
		log->log_root = sysctl_rootof(node);
		*logp = log;
	}
	// Paths are stored relative to log_root, so one log can serve just one tree.
	if (log->log_root != sysctl_rootof(node)) {
		printf("sysctl: log %p root mismatch (%p)\n", log->log_root, sysctl_rootof(node));
		return;
	}

	int path[CTL_MAXNAME];
	int n = 0;
	// Collects the numbers from the node upward; the root itself is not part of the path.
	for (const struct sysctlnode *p = node;
	     p != nullptr && (p->sysctl_flags & CTLFLAG_ROOT) == 0 && n < CTL_MAXNAME;
	     p = p->sysctl_parent)
		path[n++] = p->sysctl_num;
	// An entry takes its path plus three more numbers.
	while (log->log_left < n + 3) {
		if (sysctl_log_realloc(log) != 0)
			return;
	}
	// Top-down path, then its length, type and version, growing downward.
	for (int i = 0; i < n; i++)
		log->log_num[--log->log_left] = path[i];
	log->log_num[--log->log_left] = n;
	log->log_num[--log->log_left] = SYSCTL_TYPE(node->sysctl_flags);
	// A directory's version changes whenever something below it does, so 0 is stored, which
	// sysctl_destroy takes as a match for any. A leaf keeps its version, so a later node with the
	// same number is not removed by mistake.
	log->log_num[--log->log_left] =
	    SYSCTL_TYPE(node->sysctl_flags) == CTLTYPE_NODE ? 0 : (int)node->sysctl_ver;
}

void
sysctl_log_print(const struct sysctllog *log)
{
	printf("root %p left %d size %d content", log->log_root, log->log_left, log->log_size);
	for (int i = log->log_left; i < log->log_size;) {
		printf(" version %d", log->log_num[i++]);
		printf(" type %d", log->log_num[i++]);
		const int n = log->log_num[i++];
		printf(" len %d:", n);
		for (int j = 0; j < n; j++)
			printf(" %d", log->log_num[i++]);
	}
	printf(" end\n");
}

// --- The kernel-side interface.

static int
sysctl_find_by_num(const struct sysctlnode *pnode, int num, const struct sysctlnode **out)
{
	for (u_int i = 0; i < pnode->sysctl_clen; i++) {
		if (pnode->sysctl_child[i].sysctl_num == num) {
			*out = &pnode->sysctl_child[i];
			return 0;
		}
	}
	return ENOENT;
}

int
sysctl_createv(struct sysctllog **log, int cflags, const struct sysctlnode **rnode,
               const struct sysctlnode **cnode, int flags, int type, const char *namep,
               const char *descr, sysctlfn func, uint64_t qv, void *newp, size_t newlen, ...)
{
	if (rnode != nullptr && *rnode == nullptr) {
		printf("sysctl_createv: rnode NULL\n");
		return EINVAL;
	}
	// The start and the result may be one variable.
	const struct sysctlnode *start = rnode != nullptr ? *rnode : nullptr;
	if (cnode != nullptr)
		*cnode = nullptr;
	if (cflags != 0)
		return EINVAL;

	struct sysctlnode nnode;
	memset(&nnode, 0, sizeof(nnode));
	uint32_t f = SYSCTL_FLAGS((uint32_t)flags);
	// A logged node has to be removable, and sysctl_destroy refuses permanent ones.
	if (log != nullptr)
		f &= ~(uint32_t)CTLFLAG_PERMANENT;
	nnode.sysctl_flags = SYSCTL_VERSION | f | (uint32_t)type;

	int name[CTL_MAXNAME];
	u_int namelen = 0;
	va_list ap;
	va_start(ap, newlen);
	// Collects the path up to and including its terminator, which needs a place in the array as
	// well.
	for (;;) {
		if (namelen == CTL_MAXNAME) {
			va_end(ap);
			return ENAMETOOLONG;
		}
		const int n = va_arg(ap, int);
		if (n == CTL_CREATESYM) {
			va_end(ap);
			return EINVAL;
		}
		name[namelen++] = n;
		if (n == CTL_EOL || n == CTL_CREATE)
			break;
	}
	va_end(ap);
	if (strlen(namep) >= SYSCTL_NAMELEN)
		return ENAMETOOLONG;
	strlcpy(nnode.sysctl_name, namep, sizeof(nnode.sysctl_name));

	// The last number before the terminator, or the -3, names the node.
	int nm;
	// Either way the last entry becomes CTL_CREATE and those before it lead to the parent. For 1,
	// 50, CTL_EOL the array becomes {1, CTL_CREATE} with nm 50; for 1, CTL_CREATE it is the same
	// with the number left open.
	if (name[namelen - 1] == CTL_EOL) {
		if (namelen < 2)
			return EINVAL;
		namelen--;
		nm = name[namelen - 1];
	} else {
		nm = CTL_CREATE;
	}
	name[namelen - 1] = CTL_CREATE;
	nnode.sysctl_num = nm;
	nnode.sysctl_size = newlen;
	nnode.sysctl_func = func;
	// qv holds the alias number or the value kept in the node; newp is used just for values
	// outside it. Strings and structs cannot be kept in the node.
	if (type == CTLTYPE_NODE) {
		if ((f & CTLFLAG_ALIAS) != 0)
			nnode.sysctl_alias = (int32_t)qv;
	} else if ((f & CTLFLAG_IMMEDIATE) == 0) {
		nnode.sysctl_data = newp;
	} else if (type == CTLTYPE_QUAD) {
		nnode.sysctl_qdata = qv;
	} else if (type == CTLTYPE_BOOL) {
		nnode.sysctl_bdata = qv != 0;
	} else if (type == CTLTYPE_INT) {
		nnode.sysctl_idata = (int32_t)qv;
	} else {
		return EINVAL;
	}

	sysctl_lock(true);
	const struct sysctlnode *pnode = start;
	int ni = 0;
	// The terminator is left out, so this finds the parent. The null l skips the permission
	// checks.
	int error = sysctl_locate(nullptr, name, namelen - 1, &pnode, &ni);
	if (error != 0) {
		printf("sysctl_createv: sysctl_locate(%s) returned %d\n", nnode.sysctl_name, error);
		sysctl_unlock();
		return error;
	}

	struct sysctlnode reply;
	size_t sz = sizeof(reply);
	error = sysctl_create(&name[namelen - 1], 1, &reply, &sz, &nnode, sizeof(nnode), name,
	                      nullptr, pnode);
	// Creating the same node twice is no error if name and handler agree and the number is the
	// same or was left open. This lets several callers set up a shared directory.
	if (error == EEXIST && strcmp(reply.sysctl_name, nnode.sysctl_name) == 0 &&
	    reply.sysctl_func == nnode.sysctl_func &&
	    (reply.sysctl_num == nm || nm == CTL_CREATE))
		error = 0;

	if (error == 0 && (cnode != nullptr || log != nullptr || descr != nullptr)) {
		// The reply is a copy, so the live node is looked up again in the tree.
		const struct sysctlnode *node = nullptr;
		const struct sysctlnode *pn = start;
		if (sysctl_locate(nullptr, name, namelen - 1, &pn, nullptr) != 0 ||
		    sysctl_find_by_num(pn, reply.sysctl_num, &node) != 0) {
			printf("sysctl_create succeeded but node not found?!\n");
		} else {
			if (log != nullptr && (node->sysctl_flags & CTLFLAG_PERMANENT) == 0)
				sysctl_log_add(log, node);
			if (cnode != nullptr)
				*cnode = node;
			struct sysctlnode *wn = (struct sysctlnode *)__UNCONST(node);
			// A description that is already there stays. If the copy cannot be allocated, the node
			// goes without one and the call still succeeds.
			if (descr != nullptr && wn->sysctl_desc == nullptr) {
				if ((flags & CTLFLAG_OWNDESC) != 0) {
					const size_t dl = strlen(descr) + 1;
					char *d = (char *)malloc(dl, M_SYSCTLDATA, M_NOWAIT);
					if (d != nullptr) {
						memcpy(d, descr, dl);
						wn->sysctl_desc = d;
						wn->sysctl_flags |= CTLFLAG_OWNDESC;
					}
				} else {
					wn->sysctl_desc = descr;
				}
			}
		}
	}
	sysctl_unlock();
	if (error != 0)
		printf("sysctl_createv: sysctl_create(%s) returned %d\n", nnode.sysctl_name, error);
	return error;
}

static int
sysctl_destroy_child(const struct sysctlnode *pnode, int num, int type, uint32_t ver)
{
	// Builds the record that a program would pass. Its empty name matches any, and so does ver 0.
	// The caller must hold the writer lock.
	struct sysctlnode dnode;
	memset(&dnode, 0, sizeof(dnode));
	dnode.sysctl_flags = SYSCTL_VERSION | (uint32_t)type;
	dnode.sysctl_num = num;
	dnode.sysctl_ver = ver;
	int name = CTL_DESTROY;
	size_t sz = 0;
	return sysctl_destroy(&name, 1, nullptr, &sz, &dnode, sizeof(dnode), &name, nullptr, pnode);
}

int
sysctl_destroyv(struct sysctlnode *rnode, ...)
{
	int name[CTL_MAXNAME];
	u_int namelen = 0;
	va_list ap;
	va_start(ap, rnode);
	for (;;) {
		if (namelen == CTL_MAXNAME) {
			va_end(ap);
			return ENAMETOOLONG;
		}
		const int n = va_arg(ap, int);
		if (n == CTL_EOL)
			break;
		name[namelen++] = n;
	}
	va_end(ap);
	if (namelen == 0)
		return EINVAL;

	sysctl_lock(true);
	const struct sysctlnode *pnode = rnode;
	int error = sysctl_locate(nullptr, name, namelen - 1, &pnode, nullptr);
	if (error != 0) {
		sysctl_unlock();
		// If the path to the parent is gone, so is the node, which is what was asked for. A
		// missing last number, however, still gives ENOENT.
		return error == ENOENT ? 0 : error;
	}
	error = sysctl_destroy_child(pnode, name[namelen - 1], 0, 0);
	// Others still have nodes below, so the node stays and this counts as success. It may now
	// outlive the caller's string, so a borrowed description is replaced by a copy of the node's
	// own.
	if (error == ENOTEMPTY) {
		const struct sysctlnode *node = nullptr;
		error = 0;
		if (sysctl_find_by_num(pnode, name[namelen - 1], &node) == 0) {
			struct sysctlnode *wn = (struct sysctlnode *)__UNCONST(node);
			if (wn->sysctl_desc != nullptr &&
			    (wn->sysctl_flags & (CTLFLAG_OWNDESC | CTLFLAG_PERMANENT)) == 0) {
				const size_t dl = strlen(wn->sysctl_desc) + 1;
				char *d = (char *)malloc(dl, M_SYSCTLDATA, M_NOWAIT);
				if (d != nullptr) {
					memcpy(d, wn->sysctl_desc, dl);
					wn->sysctl_desc = d;
					wn->sysctl_flags |= CTLFLAG_OWNDESC;
				}
			}
		}
	}
	sysctl_unlock();
	return error;
}

void
sysctl_teardown(struct sysctllog **logp)
{
	struct sysctllog *log = *logp;
	if (log == nullptr)
		return;

	sysctl_lock(true);
	// Entries run from the newest to the oldest, so children made after their directory go before
	// it, and the directory is empty when its turn comes.
	for (int i = log->log_left; i + 3 <= log->log_size;) {
		const uint32_t ver = (uint32_t)log->log_num[i];
		const int type = log->log_num[i + 1];
		const int n = log->log_num[i + 2];
		const int *path = &log->log_num[i + 3];
		// Moves on before any of the skips below, so that a skipped entry cannot stall the loop.
		i += 3 + n;
		if (n < 1)
			continue;
		const struct sysctlnode *pnode = log->log_root;
		// The parent may have gone already, and a directory may still hold nodes of others;
		// neither stops the teardown.
		if (sysctl_locate(nullptr, path, (u_int)n - 1, &pnode, nullptr) != 0)
			continue;
		(void)sysctl_destroy_child(pnode, path[n - 1], type, ver);
	}
	sysctl_unlock();
	free(log->log_num, M_SYSCTLDATA);
	free(log, M_SYSCTLDATA);
	*logp = nullptr;
}

static void
sysctl_free_below(struct sysctlnode *pnode)
{
	if (!sysctl_version_ok(pnode, "sysctl_free", "rnode"))
		return;
	if (SYSCTL_TYPE(pnode->sysctl_flags) != CTLTYPE_NODE || pnode->sysctl_child == nullptr)
		return;
	// Frees from the bottom up: a child's own array and value must go before the array in which
	// the child lies. pnode itself remains, now without children.
	for (u_int i = 0; i < pnode->sysctl_clen; i++) {
		struct sysctlnode *c = &pnode->sysctl_child[i];
		if (SYSCTL_TYPE(c->sysctl_flags) == CTLTYPE_NODE)
			sysctl_free_below(c);
		sysctl_free_value(c);
	}
	free(pnode->sysctl_child, M_SYSCTLNODE);
	pnode->sysctl_child = nullptr;
	pnode->sysctl_csize = pnode->sysctl_clen = 0;
}

void
sysctl_free(struct sysctlnode *rnode)
{
	sysctl_lock(true);
	// Null stands for the main tree, whose root is static and is kept.
	sysctl_free_below(rnode != nullptr ? rnode : &sysctl_root);
	sysctl_unlock();
}
