/*
 * Declares the list of media words an interface offers, the entry in use and the two driver
 * callbacks, together with the ioctl request that reports them. A driver calls ifmedia_init first,
 * fills the list with ifmedia_add or ifmedia_list_add and picks a default with ifmedia_set. User
 * requests then pass through ifmedia_ioctl, which works on the same ifmedia state.
 */
#ifndef _NET_IF_MEDIA_H_
#define _NET_IF_MEDIA_H_

// Media selection: the media words a driver supports, the user's choice,
// and the driver's switch and status callbacks.

#include "sys/types.h"
#include "sys/queue.h"

struct ifnet;
struct ifreq;

enum : int {
	IFM_AUTO = 0,
	IFM_NONE = 2,
	IFM_ETHER = 0x20,
	IFM_TMASK = 0x1f,
	IFM_NMASK = 0xe0,
};

struct ifmedia_entry {
	TAILQ_ENTRY(ifmedia_entry) ifm_list;
	int	ifm_media;
	int	ifm_data;
	void	*ifm_aux;
};

struct ifmediareq {
	char	ifm_name[16];
	int32_t	ifm_current;
	int32_t	ifm_mask;
	int32_t	ifm_status;
	int32_t	ifm_active;
	int32_t	ifm_count;
	uint32_t ifm_ulist;	// user address of the list of media words
};
// The layout is shared with user programs: 16 name bytes plus six 4-byte fields.
static_assert(sizeof(struct ifmediareq) == 40);

typedef int (*ifm_change_cb_t)(struct ifnet *);
typedef void (*ifm_stat_cb_t)(struct ifnet *, struct ifmediareq *);

struct ifmedia {
	// Bits set here are ignored when media words are compared.
	int	ifm_mask;
	int	ifm_media;
	struct ifmedia_entry *ifm_cur;
	TAILQ_HEAD(, ifmedia_entry) ifm_list;
	ifm_change_cb_t ifm_change;
	ifm_stat_cb_t ifm_status;
};

void	ifmedia_init(struct ifmedia *, int, ifm_change_cb_t, ifm_stat_cb_t);
void	ifmedia_add(struct ifmedia *, int, int, void *);
void	ifmedia_list_add(struct ifmedia *, struct ifmedia_entry *, int);
void	ifmedia_set(struct ifmedia *, int);
struct ifmedia_entry *ifmedia_match(struct ifmedia *, u_int, u_int);
int	ifmedia_ioctl(struct ifnet *, struct ifreq *, struct ifmedia *, u_long);
int	ifmedia_change(struct ifmedia *, struct ifnet *);
void	ifmedia_delete_instance(struct ifmedia *, u_int);
void	ifmedia_removeall(struct ifmedia *);
uint64_t ifmedia_baudrate(int);

enum : u_int { IFM_INST_ANY = (u_int)-1 };

#endif
