#ifndef _ARM_PTE_H_
#define _ARM_PTE_H_

// ARMv5 two-level translation tables: a 16 KiB first-level table of 4096
// entries (1 MiB each) and 1 KiB coarse second-level tables of 256 entries
// (4 KiB each). Four coarse tables share one 4 KiB page.

#include "sys/types.h"

typedef uint32_t pd_entry_t;	// first-level entry
typedef uint32_t pt_entry_t;	// second-level entry

enum : uint32_t {
	L1_S_SIZE = 0x00100000,		// a section
	L1_S_OFFSET = L1_S_SIZE - 1,
	L1_S_FRAME = ~L1_S_OFFSET,
	L1_S_SHIFT = 20,
	L1_TABLE_SIZE = 0x4000,
	L1_ENTRIES = 4096,

	L2_L_SIZE = 0x00010000,		// a large page
	L2_L_OFFSET = L2_L_SIZE - 1,
	L2_L_FRAME = ~L2_L_OFFSET,
	L2_S_SIZE = 0x00001000,		// a small page
	L2_S_OFFSET = L2_S_SIZE - 1,
	L2_S_FRAME = ~L2_S_OFFSET,
	L2_S_SHIFT = 12,
	L2_TABLE_SIZE_REAL = 0x400,	// one coarse table
	L2_ENTRIES = 256,

	// Descriptor types.
	L1_TYPE_INV = 0x0,
	L1_TYPE_C = 0x1,
	L1_TYPE_S = 0x2,
	L1_TYPE_MASK = 0x3,
	L1_C_ADDR_MASK = 0xfffffc00,
	L1_S_ADDR_MASK = 0xfff00000,
	L1_S_B = 0x4,
	L1_S_C = 0x8,
	L1_S_IMP = 0x10,		// bit 4, always set here

	L2_TYPE_INV = 0x0,
	L2_TYPE_L = 0x1,
	L2_TYPE_S = 0x2,
	L2_TYPE_MASK = 0x3,
	L2_B = 0x4,
	L2_C = 0x8,
	L2_L_ADDR_MASK = 0xffff0000,
	L2_S_ADDR_MASK = 0xfffff000,

	// The four AP fields of a second-level entry, all set alike.
	L2_AP_KR = 0x000,		// kernel read-only
	L2_AP_KRW = 0x550,		// kernel read/write
	L2_AP_KRW_UR = 0xaa0,		// kernel read/write, user read-only
	L2_AP_URW = 0xff0,		// both read/write
	L2_AP_MASK = 0xff0,

	L1_S_AP_KRW = 0x400,
	L1_S_AP_U = 0x800,
	L1_S_AP_MASK = 0xc00,

	PMAP_DOMAIN_KERNEL = 15,
	PMAP_DOMAINS = 15,		// user domains per first-level table
	DOMAIN_CLIENT = 0x1,
};

inline uint32_t L1_C_DOM(uint32_t d) { return d << 5; }
inline uint32_t L1_S_DOM(uint32_t d) { return d << 5; }
inline uint32_t L1_DOM_OF(pd_entry_t e) { return (e >> 5) & 0xf; }
inline bool l1pte_valid(pd_entry_t e) { return (e & L1_TYPE_MASK) != L1_TYPE_INV; }
inline bool l1pte_section_p(pd_entry_t e) { return (e & L1_TYPE_MASK) == L1_TYPE_S; }
inline bool l1pte_page_p(pd_entry_t e) { return (e & L1_TYPE_MASK) == L1_TYPE_C; }
inline bool l2pte_valid(pt_entry_t e) { return (e & L2_TYPE_MASK) != L2_TYPE_INV; }
inline uint32_t L1_IDX(vaddr_t va) { return (uint32_t)(va >> L1_S_SHIFT); }
inline uint32_t l2pte_index(vaddr_t va) { return (uint32_t)(va >> L2_S_SHIFT) & (L2_ENTRIES - 1); }
inline paddr_t l2pte_pa(pt_entry_t e) { return e & L2_S_FRAME; }

// Entry templates for the CPU class, set by pmap_pte_init_generic.
extern pt_entry_t pte_l1_s_cache_mode, pte_l1_s_wc_mode, pte_l1_s_cache_mode_pt,
    pte_l1_s_cache_mask;
extern pt_entry_t pte_l2_l_cache_mode, pte_l2_l_wc_mode, pte_l2_l_cache_mode_pt,
    pte_l2_l_cache_mask;
extern pt_entry_t pte_l2_s_cache_mode, pte_l2_s_wc_mode, pte_l2_s_cache_mode_pt,
    pte_l2_s_cache_mask;
extern pt_entry_t pte_l1_s_prot_u, pte_l1_s_prot_w, pte_l1_s_prot_ro, pte_l1_s_prot_mask;
extern pt_entry_t pte_l2_s_prot_u, pte_l2_s_prot_w, pte_l2_s_prot_ro, pte_l2_s_prot_mask;
extern pt_entry_t pte_l2_l_prot_u, pte_l2_l_prot_w, pte_l2_l_prot_ro, pte_l2_l_prot_mask;
extern pt_entry_t pte_l1_s_proto, pte_l1_c_proto, pte_l2_s_proto;

// Cache modes of the boot-time mapping routines and the device map.
enum : int {
	PTE_NOCACHE = 0,
	PTE_CACHE = 1,
	PTE_PAGETABLE = 2,
};

inline pt_entry_t L2_S_PROTO(void) { return pte_l2_s_proto; }
inline pt_entry_t
L2_S_PROT(bool user, bool write)
{
	return (user ? pte_l2_s_prot_u : 0) | (write ? pte_l2_s_prot_w : pte_l2_s_prot_ro);
}
inline pt_entry_t
L2_L_PROT(bool user, bool write)
{
	return (user ? pte_l2_l_prot_u : 0) | (write ? pte_l2_l_prot_w : pte_l2_l_prot_ro);
}
inline pd_entry_t
L1_S_PROT(bool user, bool write)
{
	return (user ? pte_l1_s_prot_u : 0) | (write ? pte_l1_s_prot_w : pte_l1_s_prot_ro);
}
inline bool l2pte_writable_p(pt_entry_t e) { return (e & pte_l2_s_prot_w) != 0; }
inline bool l2pte_user_p(pt_entry_t e) { return (e & pte_l2_s_prot_u) == pte_l2_s_prot_u; }

#endif
