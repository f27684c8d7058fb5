#ifndef _SYS_BUS_H_
#define _SYS_BUS_H_

// Bus space: drivers reach device registers through a tag's methods with a
// handle and an offset, never directly. A tag is a record of methods; each
// method gets the tag's cookie first.

#include "sys/types.h"

typedef u_long bus_addr_t;
typedef u_long bus_size_t;
typedef u_long bus_space_handle_t;
typedef struct bus_space *bus_space_tag_t;
typedef struct arm32_bus_dma_tag *bus_dma_tag_t;

enum : int {
	BUS_SPACE_MAP_CACHEABLE = 0x01,
	BUS_SPACE_MAP_LINEAR = 0x02,
	BUS_SPACE_MAP_PREFETCHABLE = 0x04,
};

enum : int {
	BUS_SPACE_BARRIER_READ = 0x01,
	BUS_SPACE_BARRIER_WRITE = 0x02,
};

struct bus_space {
	void	*bs_cookie;

	int	(*bs_map)(void *, bus_addr_t, bus_size_t, int, bus_space_handle_t *);
	void	(*bs_unmap)(void *, bus_space_handle_t, bus_size_t);
	int	(*bs_subregion)(void *, bus_space_handle_t, bus_size_t, bus_size_t,
		    bus_space_handle_t *);
	int	(*bs_alloc)(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t,
		    bus_size_t, int, bus_addr_t *, bus_space_handle_t *);
	void	(*bs_free)(void *, bus_space_handle_t, bus_size_t);
	void	*(*bs_vaddr)(void *, bus_space_handle_t);
	paddr_t	(*bs_mmap)(void *, bus_addr_t, off_t, int, int);
	void	(*bs_barrier)(void *, bus_space_handle_t, bus_size_t, bus_size_t, int);

	uint8_t	 (*bs_r_1)(void *, bus_space_handle_t, bus_size_t);
	uint16_t (*bs_r_2)(void *, bus_space_handle_t, bus_size_t);
	uint32_t (*bs_r_4)(void *, bus_space_handle_t, bus_size_t);
	uint64_t (*bs_r_8)(void *, bus_space_handle_t, bus_size_t);

	void	(*bs_rm_1)(void *, bus_space_handle_t, bus_size_t, uint8_t *, bus_size_t);
	void	(*bs_rm_2)(void *, bus_space_handle_t, bus_size_t, uint16_t *, bus_size_t);
	void	(*bs_rm_4)(void *, bus_space_handle_t, bus_size_t, uint32_t *, bus_size_t);
	void	(*bs_rm_8)(void *, bus_space_handle_t, bus_size_t, uint64_t *, bus_size_t);

	void	(*bs_rr_1)(void *, bus_space_handle_t, bus_size_t, uint8_t *, bus_size_t);
	void	(*bs_rr_2)(void *, bus_space_handle_t, bus_size_t, uint16_t *, bus_size_t);
	void	(*bs_rr_4)(void *, bus_space_handle_t, bus_size_t, uint32_t *, bus_size_t);
	void	(*bs_rr_8)(void *, bus_space_handle_t, bus_size_t, uint64_t *, bus_size_t);

	void	(*bs_w_1)(void *, bus_space_handle_t, bus_size_t, uint8_t);
	void	(*bs_w_2)(void *, bus_space_handle_t, bus_size_t, uint16_t);
	void	(*bs_w_4)(void *, bus_space_handle_t, bus_size_t, uint32_t);
	void	(*bs_w_8)(void *, bus_space_handle_t, bus_size_t, uint64_t);

	void	(*bs_wm_1)(void *, bus_space_handle_t, bus_size_t, const uint8_t *, bus_size_t);
	void	(*bs_wm_2)(void *, bus_space_handle_t, bus_size_t, const uint16_t *, bus_size_t);
	void	(*bs_wm_4)(void *, bus_space_handle_t, bus_size_t, const uint32_t *, bus_size_t);
	void	(*bs_wm_8)(void *, bus_space_handle_t, bus_size_t, const uint64_t *, bus_size_t);

	void	(*bs_wr_1)(void *, bus_space_handle_t, bus_size_t, const uint8_t *, bus_size_t);
	void	(*bs_wr_2)(void *, bus_space_handle_t, bus_size_t, const uint16_t *, bus_size_t);
	void	(*bs_wr_4)(void *, bus_space_handle_t, bus_size_t, const uint32_t *, bus_size_t);
	void	(*bs_wr_8)(void *, bus_space_handle_t, bus_size_t, const uint64_t *, bus_size_t);

	void	(*bs_sm_1)(void *, bus_space_handle_t, bus_size_t, uint8_t, bus_size_t);
	void	(*bs_sm_2)(void *, bus_space_handle_t, bus_size_t, uint16_t, bus_size_t);
	void	(*bs_sm_4)(void *, bus_space_handle_t, bus_size_t, uint32_t, bus_size_t);
	void	(*bs_sm_8)(void *, bus_space_handle_t, bus_size_t, uint64_t, bus_size_t);

	void	(*bs_sr_1)(void *, bus_space_handle_t, bus_size_t, uint8_t, bus_size_t);
	void	(*bs_sr_2)(void *, bus_space_handle_t, bus_size_t, uint16_t, bus_size_t);
	void	(*bs_sr_4)(void *, bus_space_handle_t, bus_size_t, uint32_t, bus_size_t);
	void	(*bs_sr_8)(void *, bus_space_handle_t, bus_size_t, uint64_t, bus_size_t);

	void	(*bs_c_1)(void *, bus_space_handle_t, bus_size_t, bus_space_handle_t,
		    bus_size_t, bus_size_t);
	void	(*bs_c_2)(void *, bus_space_handle_t, bus_size_t, bus_space_handle_t,
		    bus_size_t, bus_size_t);
	void	(*bs_c_4)(void *, bus_space_handle_t, bus_size_t, bus_space_handle_t,
		    bus_size_t, bus_size_t);
	void	(*bs_c_8)(void *, bus_space_handle_t, bus_size_t, bus_space_handle_t,
		    bus_size_t, bus_size_t);
};
static_assert(sizeof(struct bus_space) == 45 * sizeof(void *));

inline int
bus_space_map(bus_space_tag_t t, bus_addr_t a, bus_size_t s, int f, bus_space_handle_t *h)
{
	return t->bs_map(t->bs_cookie, a, s, f, h);
}
inline void
bus_space_unmap(bus_space_tag_t t, bus_space_handle_t h, bus_size_t s)
{
	t->bs_unmap(t->bs_cookie, h, s);
}
inline int
bus_space_subregion(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, bus_size_t s,
    bus_space_handle_t *nh)
{
	return t->bs_subregion(t->bs_cookie, h, o, s, nh);
}
inline void
bus_space_barrier(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, bus_size_t l, int f)
{
	t->bs_barrier(t->bs_cookie, h, o, l, f);
}
inline uint8_t
bus_space_read_1(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o)
{
	return t->bs_r_1(t->bs_cookie, h, o);
}
inline uint16_t
bus_space_read_2(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o)
{
	return t->bs_r_2(t->bs_cookie, h, o);
}
inline uint32_t
bus_space_read_4(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o)
{
	return t->bs_r_4(t->bs_cookie, h, o);
}
inline void
bus_space_write_1(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	t->bs_w_1(t->bs_cookie, h, o, v);
}
inline void
bus_space_write_2(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint16_t v)
{
	t->bs_w_2(t->bs_cookie, h, o, v);
}
inline void
bus_space_write_4(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint32_t v)
{
	t->bs_w_4(t->bs_cookie, h, o, v);
}

#endif
