// "swcrypto": every framework algorithm in software, completed inside the
// process routine.
#ifndef _OPENCRYPTO_CRYPTOSOFT_H_
#define _OPENCRYPTO_CRYPTOSOFT_H_

#include "opencrypto/cryptodev.h"
#include "opencrypto/xform.h"

// Keeps the state of the software driver's sessions as records chained through sw_next, and
// declares the session table, the driver entry points and the helpers that address a uio by
// offset.
struct swcr_data {
	int	sw_alg;
	// The three structs share storage, so a record holds cipher, hash or compression state, never
	// two at once. Storing sw_kschedule, for instance, overwrites sw_ictx, because each is the
	// first pointer of its struct.
	union {
		struct {
			void	*SW_kschedule;
			const struct swcr_enc_xform *SW_exf;
		} SWCR_ENC;
		struct {
			void	*SW_ictx;
			void	*SW_octx;
			uint32_t SW_klen;
			const struct swcr_auth_hash *SW_axf;
		} SWCR_AUTH;
		struct {
			const struct swcr_comp_algo *SW_cxf;
			uint32_t SW_size;
		} SWCR_COMP;
	} SWCR_UN;
	struct swcr_data *sw_next;
};
// Valid only on a record whose union currently holds the matching struct.
#define sw_kschedule SWCR_UN.SWCR_ENC.SW_kschedule
#define sw_exf SWCR_UN.SWCR_ENC.SW_exf
#define sw_ictx SWCR_UN.SWCR_AUTH.SW_ictx
#define sw_octx SWCR_UN.SWCR_AUTH.SW_octx
#define sw_klen SWCR_UN.SWCR_AUTH.SW_klen
#define sw_axf SWCR_UN.SWCR_AUTH.SW_axf
#define sw_cxf SWCR_UN.SWCR_COMP.SW_cxf

extern struct swcr_data **swcr_sessions;
extern uint32_t swcr_sesnum;
extern int32_t swcr_id;

void	swcryptoattach(int);
int	swcr_newsession(void *, uint32_t *, struct cryptoini *);
int	swcr_freesession(void *, crypto_session_id);
int	swcr_process(void *, struct cryptop *, int);

// The data of a uio, addressed by offset.
void	cuio_copydata(struct uio *, int off, int len, void *cp);
void	cuio_copyback(struct uio *, int off, int len, const void *cp);
int	cuio_getptr(struct uio *, int loc, int *off);
int	cuio_apply(struct uio *, int off, int len, int (*f)(void *, void *, unsigned int),
	    void *arg);

#endif
