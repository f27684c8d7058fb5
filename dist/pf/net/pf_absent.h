#ifndef _DIST_PF_NET_PF_ABSENT_H_
#define _DIST_PF_NET_PF_ABSENT_H_

// The filter's stages that are not built yet (state tracking,
// normalisation, fingerprints, the packet log, interface addresses), each
// answering "nothing found, nothing done" so the rule path runs without them.

#include "dist/pf/net/pfvar.h"

struct pf_rule *pf_translate_packet(struct pf_pdesc *, struct mbuf *, int, int, struct pfi_kif *,
	    const union pf_addr *, uint16_t, const union pf_addr *, uint16_t);
void	pf_copy_back_header(struct mbuf *, int, struct pf_pdesc *, int);
void	pf_undo_translation(struct mbuf *, int, struct pf_pdesc *, int);
void	pf_log_packet(struct pfi_kif *, struct mbuf *, uint8_t, int, unsigned short,
	    const struct pf_rule *, const struct pf_rule *, const struct pf_ruleset *,
	    struct pf_pdesc *);
int	pf_route_exists(const union pf_addr *, uint8_t);
void	pf_count_bad_cksum(uint8_t, uint8_t);

struct pfr_ktable *pfr_attach_overload_table(struct pf_ruleset *, const char *);
int	pfr_ina_begin_anchor(const char *, uint32_t *);
int	pfr_ina_rollback_anchor(const char *, uint32_t);
int	pfr_ina_commit_anchor(const char *, uint32_t);
struct pfr_request;
int	pfr_request_backend(unsigned long, struct pfr_request *, int);
int	pf_absent_command(unsigned long, void *);
struct uio;
int	pf_read_absent(dev_t, struct uio *, int);
int	pf_write_absent(dev_t, struct uio *, int);

#endif
