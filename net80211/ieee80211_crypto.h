#ifndef _NET80211_IEEE80211_CRYPTO_H_
#define _NET80211_IEEE80211_CRYPTO_H_

// Keys and the cipher framework: the key record, the cipher record, the
// per-interface cipher state and the driver's key callbacks.
// Cipher and key operations answer 1 for success and 0 for failure.

#include "sys/types.h"

struct ieee80211com;
struct ieee80211_node;
struct mbuf;

enum : uint16_t {
	IEEE80211_KEYIX_NONE = 0xffff,
};

enum : uint16_t {
	IEEE80211_KEY_XMIT = 0x01,
	IEEE80211_KEY_RECV = 0x02,
	IEEE80211_KEY_GROUP = 0x04,
	IEEE80211_KEY_SWCRYPT = 0x10,
	IEEE80211_KEY_SWMIC = 0x20,
	IEEE80211_KEY_DEFAULT = 0x80,
	IEEE80211_KEY_COMMON = IEEE80211_KEY_XMIT | IEEE80211_KEY_RECV | IEEE80211_KEY_GROUP,
};

enum : u_int {
	IEEE80211_CIPHER_WEP = 0,
	IEEE80211_CIPHER_TKIP = 1,
	IEEE80211_CIPHER_AES_OCB = 2,
	IEEE80211_CIPHER_AES_CCM = 3,
	IEEE80211_CIPHER_CKIP = 5,
	IEEE80211_CIPHER_NONE = 6,
	IEEE80211_CIPHER_MAX = 7,
};

enum : int {
	IEEE80211_WEP_NKID = 4,
	IEEE80211_KEYBUF_SIZE = 16,
	IEEE80211_MICBUF_SIZE = 16,
};

// Hardware capability: the host's Michael MIC is not needed.
enum : uint32_t { IEEE80211_C_TKIPMIC = 0x00020000 };

struct ieee80211_key;

struct ieee80211_cipher {
	const char *ic_name;
	u_int	ic_cipher;
	u_int	ic_header;
	u_int	ic_trailer;
	u_int	ic_miclen;
	void	*(*ic_attach)(struct ieee80211com *, struct ieee80211_key *);
	void	(*ic_detach)(struct ieee80211_key *);
	int	(*ic_setkey)(struct ieee80211_key *);
	int	(*ic_encap)(struct ieee80211_key *, struct mbuf *, uint8_t keyid);
	int	(*ic_decap)(struct ieee80211_key *, struct mbuf *, int hdrlen);
	int	(*ic_enmic)(struct ieee80211_key *, struct mbuf *, int);
	int	(*ic_demic)(struct ieee80211_key *, struct mbuf *, int);
};

struct ieee80211_key {
	uint8_t	wk_keylen;
	uint16_t wk_flags;
	uint16_t wk_keyix;
	uint16_t wk_rxkeyix;
	uint8_t	wk_key[IEEE80211_KEYBUF_SIZE + IEEE80211_MICBUF_SIZE];
	uint64_t wk_keyrsc;
	uint64_t wk_keytsc;
	const struct ieee80211_cipher *wk_cipher;
	void	*wk_private;
};

struct ieee80211_crypto_state {
	struct ieee80211_key cs_nw_keys[IEEE80211_WEP_NKID];
	uint16_t cs_def_txkey;
	uint16_t cs_max_keyix;
	int	(*cs_key_alloc)(struct ieee80211com *, const struct ieee80211_key *,
		    uint16_t *, uint16_t *);
	int	(*cs_key_delete)(struct ieee80211com *, const struct ieee80211_key *);
	int	(*cs_key_set)(struct ieee80211com *, const struct ieee80211_key *,
		    const uint8_t *);
	void	(*cs_key_update_begin)(struct ieee80211com *);
	void	(*cs_key_update_end)(struct ieee80211com *);
};

extern const struct ieee80211_cipher ieee80211_cipher_none;

void	ieee80211_crypto_attach(struct ieee80211com *);
void	ieee80211_crypto_detach(struct ieee80211com *);
void	ieee80211_crypto_register(const struct ieee80211_cipher *);
void	ieee80211_crypto_unregister(const struct ieee80211_cipher *);
int	ieee80211_crypto_available(u_int);
int	ieee80211_crypto_newkey(struct ieee80211com *, int, int, struct ieee80211_key *);
int	ieee80211_crypto_setkey(struct ieee80211com *, struct ieee80211_key *, const uint8_t *);
int	ieee80211_crypto_delkey(struct ieee80211com *, struct ieee80211_key *);
void	ieee80211_crypto_delglobalkeys(struct ieee80211com *);
struct ieee80211_key *ieee80211_crypto_encap(struct ieee80211com *, struct ieee80211_node *,
	    struct mbuf *);
struct ieee80211_key *ieee80211_crypto_decap(struct ieee80211com *, struct ieee80211_node *,
	    struct mbuf **, int);
// Header space of a frame that is not a control frame.
int	ieee80211_hdrspace(struct ieee80211com *, const void *);
// Room for n bytes between the header and the payload, the frame keeping
// its first buffer; null, with the frame unchanged, when there is none.
struct mbuf *ieee80211_crypto_room(struct mbuf *, int hdrlen, int n);

extern const struct ieee80211_cipher ieee80211_cipher_wep;
extern const struct ieee80211_cipher ieee80211_cipher_ccmp;
extern const struct ieee80211_cipher ieee80211_cipher_tkip;

// Each enters its cipher into the registry.
void	wep_register(void);
void	ccmp_register(void);
void	tkip_register(void);

// A WEP key's context: the IV state, of which the low 24 bits go out.
struct ieee80211_wep_ctx {
	struct ieee80211com *wc_ic;
	uint32_t wc_iv;
};

// Binds a key record to the none cipher with no hardware slot.
void	ieee80211_crypto_resetkey(struct ieee80211com *, struct ieee80211_key *, uint16_t);

#endif
