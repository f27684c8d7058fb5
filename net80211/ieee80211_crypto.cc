// Keys and the cipher framework: the registry, binding keys to ciphers and
// hardware slots, loading and deleting them, and the none cipher that
// holds every empty slot.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "lib/libkern/libkern.h"
#include "net80211/ieee80211_var.h"

namespace {

// Binds key records to ciphers and driver key slots, and picks the key for each protected frame.
// Ciphers enter a table indexed by cipher number; ieee80211_crypto_newkey looks one up there,
// attaches it and obtains a slot, after which ieee80211_crypto_setkey hands the key to cipher and
// driver. The encap and decap entry points choose between a station's own key and the shared keys,
// then call through the key's cipher. Deleted or unused records point at the none cipher rather
// than at null, so ieee80211_crypto_attach has to run before the shared keys are used.
const struct ieee80211_cipher *ciphers[IEEE80211_CIPHER_MAX];

constexpr const char *cipher_modnames[] = {
	"wlan_wep", "wlan_tkip", "wlan_aes_ocb", "wlan_ccmp", "wlan_ckip",
};

void *
none_attach(struct ieee80211com *ic, struct ieee80211_key *)
{
	// The interface pointer serves as the context: it is non-null, which counts as a successful
	// attach, and it lets the functions below reach the statistics.
	return ic;
}

void
none_detach(struct ieee80211_key *)
{
}

int
none_setkey(struct ieee80211_key *)
{
	return 1;
}

// Refuses the frame by returning 0, so sending with an empty slot fails and is counted. The key
// index arrives in the top two bits of keyid: 0x80 means key 2.
int
none_encap(struct ieee80211_key *k, struct mbuf *m, uint8_t keyid)
{
	struct ieee80211com *ic = (struct ieee80211com *)k->wk_private;
	const struct ieee80211_frame *wh = mtod(m, const struct ieee80211_frame *);
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO, "[%s] key id %u is not set (encap)\n",
	    ether_sprintf(wh->i_addr1), (keyid >> 6) & 3);
	ic->ic_stats.is_tx_badkeyid++;
	return 0;
}

int
none_decap(struct ieee80211_key *k, struct mbuf *m, int)
{
	struct ieee80211com *ic = (struct ieee80211com *)k->wk_private;
	const struct ieee80211_frame *wh = mtod(m, const struct ieee80211_frame *);
	const uint8_t *ivp = (const uint8_t *)&wh[1];
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO, "[%s] key id %u is not set (decap)\n",
	    ether_sprintf(wh->i_addr2), ivp[3] >> 6);
	ic->ic_stats.is_rx_badkeyid++;
	return 0;
}

int
none_enmic(struct ieee80211_key *k, struct mbuf *, int)
{
	((struct ieee80211com *)k->wk_private)->ic_stats.is_tx_badkeyid++;
	return 0;
}

int
none_demic(struct ieee80211_key *k, struct mbuf *, int)
{
	((struct ieee80211com *)k->wk_private)->ic_stats.is_rx_badkeyid++;
	return 0;
}

// Default slot allocator, used until other callbacks are installed. A shared key gets its position
// in cs_nw_keys, found by comparing addresses; a group key outside that table is refused, and
// other keys get slot 0. No separate receive slot is given.
int
null_key_alloc(struct ieee80211com *ic, const struct ieee80211_key *k, uint16_t *keyix,
    uint16_t *rxkeyix)
{
	const struct ieee80211_key *nw = ic->ic_crypto.cs_nw_keys;
	if (k >= &nw[0] && k < &nw[IEEE80211_WEP_NKID]) {
		*keyix = (uint16_t)(k - nw);
	} else {
		if (k->wk_flags & IEEE80211_KEY_GROUP)
			return 0;
		*keyix = 0;
	}
	*rxkeyix = IEEE80211_KEYIX_NONE;
	return 1;
}

int
null_key_delete(struct ieee80211com *, const struct ieee80211_key *)
{
	return 1;
}

int
null_key_set(struct ieee80211com *, const struct ieee80211_key *, const uint8_t *)
{
	return 1;
}

void
null_key_update(struct ieee80211com *)
{
}

// Returns a key record to the empty state. Both callers wrap it in the driver's update_begin and
// update_end callbacks, which it does not call itself.
int
crypto_delkey(struct ieee80211com *ic, struct ieee80211_key *key)
{
	if (key->wk_cipher == nullptr)
		panic("No cipher!");
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO,
	    "%s: %s keyix %u flags 0x%x rsc %ju tsc %ju len %u\n", "_ieee80211_crypto_delkey",
	    key->wk_cipher->ic_name, key->wk_keyix, key->wk_flags, (uintmax_t)key->wk_keyrsc,
	    (uintmax_t)key->wk_keytsc, key->wk_keylen);
	// A driver that fails to delete the key is only counted; the record is cleared regardless.
	if (key->wk_keyix != IEEE80211_KEYIX_NONE &&
	    !(*ic->ic_crypto.cs_key_delete)(ic, key)) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO, "%s: driver did not delete key index %u\n",
		    "_ieee80211_crypto_delkey", key->wk_keyix);
		ic->ic_stats.is_crypto_delkey_fail++;
	}
	(*key->wk_cipher->ic_detach)(key);
	// The wipe comes after ic_detach, which may need wk_private, and before the reset, which puts
	// back a non-null cipher. Without that reset, the next delete or setkey on this record would
	// panic.
	memset(key, 0, sizeof(*key));
	ieee80211_crypto_resetkey(ic, key, IEEE80211_KEYIX_NONE);
	return 1;
}

} // namespace

const struct ieee80211_cipher ieee80211_cipher_none = {
	"NONE", IEEE80211_CIPHER_NONE, 0, 0, 0,
	none_attach, none_detach, none_setkey, none_encap, none_decap, none_enmic, none_demic,
};

// Overwrites cipher and context without detaching the former cipher, so a record in use has to be
// detached first, as crypto_delkey does.
void
ieee80211_crypto_resetkey(struct ieee80211com *ic, struct ieee80211_key *k, uint16_t ix)
{
	k->wk_cipher = &ieee80211_cipher_none;
	k->wk_private = (*k->wk_cipher->ic_attach)(ic, k);
	k->wk_keyix = k->wk_rxkeyix = ix;
	k->wk_flags = IEEE80211_KEY_XMIT | IEEE80211_KEY_RECV;
}

void
ieee80211_crypto_attach(struct ieee80211com *ic)
{
	struct ieee80211_crypto_state *cs = &ic->ic_crypto;

	cs->cs_def_txkey = IEEE80211_KEYIX_NONE;
	cs->cs_max_keyix = IEEE80211_WEP_NKID;
	ciphers[IEEE80211_CIPHER_NONE] = &ieee80211_cipher_none;
	for (struct ieee80211_key &k : cs->cs_nw_keys)
		ieee80211_crypto_resetkey(ic, &k, IEEE80211_KEYIX_NONE);
	// All five callbacks are overwritten here, so a driver's own versions must be installed after
	// this call.
	cs->cs_key_alloc = null_key_alloc;
	cs->cs_key_set = null_key_set;
	cs->cs_key_delete = null_key_delete;
	cs->cs_key_update_begin = null_key_update;
	cs->cs_key_update_end = null_key_update;
}

// Still goes through the driver's delete and update callbacks, so these must remain callable at
// this point.
void
ieee80211_crypto_detach(struct ieee80211com *ic)
{
	ieee80211_crypto_delglobalkeys(ic);
}

void
ieee80211_crypto_register(const struct ieee80211_cipher *cip)
{
	if (cip->ic_cipher >= IEEE80211_CIPHER_MAX) {
		printf("%s: cipher %s has an invalid cipher index %u\n", __func__, cip->ic_name,
		    cip->ic_cipher);
		return;
	}
	// Registering the same template again is harmless; a second template for an occupied index is
	// refused and the first one stays.
	if (ciphers[cip->ic_cipher] != nullptr && ciphers[cip->ic_cipher] != cip) {
		printf("%s: cipher %s registered with a different template\n", __func__,
		    cip->ic_name);
		return;
	}
	ciphers[cip->ic_cipher] = cip;
}

void
ieee80211_crypto_unregister(const struct ieee80211_cipher *cip)
{
	if (cip->ic_cipher >= IEEE80211_CIPHER_MAX) {
		printf("%s: cipher %s has an invalid cipher index %u\n", __func__, cip->ic_name,
		    cip->ic_cipher);
		return;
	}
	if (ciphers[cip->ic_cipher] != nullptr && ciphers[cip->ic_cipher] != cip) {
		printf("%s: cipher %s registered with a different template\n", __func__,
		    cip->ic_name);
		return;
	}
	ciphers[cip->ic_cipher] = nullptr;
}

int
ieee80211_crypto_available(u_int cipher)
{
	return cipher < IEEE80211_CIPHER_MAX && ciphers[cipher] != nullptr;
}

// Prepares a key for a cipher: finds the cipher, attaches it and obtains a slot, falling back to
// software encryption when the driver has none. It returns 1 on success and 0 on failure. The
// record must already hold a cipher, at least the none cipher, because the old one is detached
// through it. Key bytes are not loaded here; ieee80211_crypto_setkey follows for that.
int
ieee80211_crypto_newkey(struct ieee80211com *ic, int cipher, int flags,
    struct ieee80211_key *key)
{
	// The cast turns a negative cipher number into a large one, so a single test covers both ends
	// of the range.
	if ((u_int)cipher >= IEEE80211_CIPHER_MAX) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO, "%s: invalid cipher %u\n", __func__,
		    cipher);
		ic->ic_stats.is_crypto_badcipher++;
		return 0;
	}
	const struct ieee80211_cipher *cip = ciphers[cipher];
	if (cip == nullptr && cipher <= 4) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO, "%s: unregistered cipher %u, load module %s\n",
		    __func__, cipher, cipher_modnames[cipher]);
		ieee80211_load_module(cipher_modnames[cipher]);
		// The table is read again because a loaded module is expected to have registered its
		// cipher by now; if it has not, the null check below fails the call.
		cip = ciphers[cipher];
	}
	if (cip == nullptr) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO, "%s: unable to load cipher %u, module %s\n",
		    __func__, cipher, cipher <= 4 ? cipher_modnames[cipher] : "<unknown>");
		ic->ic_stats.is_crypto_nocipher++;
		return 0;
	}

	int oflags = key->wk_flags;
	// Callers choose only the transmit, receive and group bits; the software bits are decided
	// below from the hardware's capabilities.
	flags &= IEEE80211_KEY_COMMON;
	if ((ic->ic_caps & (1u << cipher)) == 0) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO,
		    "%s: no h/w support for cipher %s, falling back to s/w\n", __func__, cip->ic_name);
		flags |= IEEE80211_KEY_SWCRYPT;
	}
	if (cipher == (int)IEEE80211_CIPHER_TKIP && (ic->ic_caps & IEEE80211_C_TKIPMIC) == 0) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO,
		    "%s: no h/w support for TKIP MIC, falling back to s/w\n", __func__);
		flags |= IEEE80211_KEY_SWMIC;
	}

	// With the same cipher and flags the existing context is kept, and only the slot remains to be
	// checked.
	if (key->wk_cipher == cip && key->wk_flags == flags)
		goto have_cipher;
again:
	oflags = key->wk_flags;
	// The new flags are in place before ic_attach runs, so the cipher can see whether it must work
	// in software; a failed attach restores the old ones.
	key->wk_flags = (uint16_t)flags;
	{
		void *keyctx = (*cip->ic_attach)(ic, key);
		if (keyctx == nullptr) {
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO, "%s: unable to attach cipher %s\n",
			    __func__, cip->ic_name);
			key->wk_flags = (uint16_t)oflags;
			ic->ic_stats.is_crypto_attachfail++;
			return 0;
		}
		(*key->wk_cipher->ic_detach)(key);
		key->wk_cipher = cip;
		key->wk_private = keyctx;
	}
have_cipher:
	key->wk_flags = (uint16_t)flags;
	// A key that already owns a slot keeps it, and the driver is not asked again.
	if (key->wk_keyix != IEEE80211_KEYIX_NONE)
		return 1;
	if ((*ic->ic_crypto.cs_key_alloc)(ic, key, &key->wk_keyix, &key->wk_rxkeyix))
		return 1;
	// Software mode was already requested, so there is nothing left to fall back to. This also
	// ends the retry: the jump below is taken at most once.
	if (flags & IEEE80211_KEY_SWCRYPT) {
		ic->ic_stats.is_crypto_keyfail++;
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO, "%s: unable to setup cipher %s\n",
		    __func__, cip->ic_name);
		return 0;
	}
	ic->ic_stats.is_crypto_swfallback++;
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO,
	    "%s: no h/w resources for cipher %s, falling back to s/w\n", __func__, cip->ic_name);
	// For a TKIP key with flags 0x03 the retry runs with 0x33, software encryption and software
	// MIC, and the cipher is attached anew because its flags changed.
	flags |= IEEE80211_KEY_SWCRYPT;
	if (cipher == (int)IEEE80211_CIPHER_TKIP)
		flags |= IEEE80211_KEY_SWMIC;
	goto again;
}

// Lets the cipher check and prepare the key first, then passes it to the driver, whose answer is
// the result. A slot from ieee80211_crypto_newkey is required, for software keys as well.
int
ieee80211_crypto_setkey(struct ieee80211com *ic, struct ieee80211_key *key, const uint8_t *mac)
{
	const struct ieee80211_cipher *cip = key->wk_cipher;
	if (cip == nullptr)
		panic("No cipher!");
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO,
	    "%s: %s keyix %u flags 0x%x mac %s rsc %ju tsc %ju len %u\n", __func__, cip->ic_name,
	    key->wk_keyix, key->wk_flags, ether_sprintf(mac), (uintmax_t)key->wk_keyrsc,
	    (uintmax_t)key->wk_keytsc, key->wk_keylen);
	if (!(*cip->ic_setkey)(key)) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO,
		    "%s: cipher %s rejected key index %u len %u flags 0x%x\n", __func__,
		    cip->ic_name, key->wk_keyix, key->wk_keylen, key->wk_flags);
		ic->ic_stats.is_crypto_setkey_cipher++;
		return 0;
	}
	if (key->wk_keyix == IEEE80211_KEYIX_NONE) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO, "%s: no key index; should not happen!\n",
		    __func__);
		ic->ic_stats.is_crypto_setkey_nokey++;
		return 0;
	}
	return (*ic->ic_crypto.cs_key_set)(ic, key, mac);
}

int
ieee80211_crypto_delkey(struct ieee80211com *ic, struct ieee80211_key *key)
{
	(*ic->ic_crypto.cs_key_update_begin)(ic);
	int status = crypto_delkey(ic, key);
	(*ic->ic_crypto.cs_key_update_end)(ic);
	return status;
}

void
ieee80211_crypto_delglobalkeys(struct ieee80211com *ic)
{
	(*ic->ic_crypto.cs_key_update_begin)(ic);
	// Uses the inner delete so that one begin and end pair covers all the shared keys instead of a
	// pair for each.
	for (struct ieee80211_key &k : ic->ic_crypto.cs_nw_keys)
		(void)crypto_delkey(ic, &k);
	(*ic->ic_crypto.cs_key_update_end)(ic);
}

int
ieee80211_hdrspace(struct ieee80211com *ic, const void *data)
{
	const struct ieee80211_frame *wh = (const struct ieee80211_frame *)data;
	if ((wh->i_fc[0] & IEEE80211_FC0_TYPE_MASK) == IEEE80211_FC0_TYPE_CTL)
		panic("%s: control frame", "ieee80211_hdrsize");
	int size = sizeof(struct ieee80211_frame);
	if ((wh->i_fc[1] & IEEE80211_FC1_DIR_MASK) == IEEE80211_FC1_DIR_DSTODS)
		size += IEEE80211_ADDR_LEN;
	// Matches data frames with the QoS bit, which carry 2 more header bytes. A QoS frame takes 24
	// + 2 = 26 bytes, or 28 when padded to a multiple of 4; with four addresses it takes 32.
	if ((wh->i_fc[0] & 0x8c) == 0x88)
		size += 2;
	if (ic->ic_flags & IEEE80211_F_DATAPAD)
		size = roundup(size, 4);
	return size;
}

struct mbuf *
ieee80211_crypto_room(struct mbuf *m, int hdrlen, int n)
{
	if (M_LEADINGSPACE(m) >= n) {
		m->m_data = (char *)m->m_data - n;
		m->m_len += n;
		m->m_pkthdr.len += n;
		// Only the header moves, the payload stays put. With hdrlen 24 and n 8, the header slides
		// 8 bytes forward in memory order and bytes 24 to 31 become the gap.
		memmove(mtod(m, uint8_t *), mtod(m, uint8_t *) + n, (size_t)hdrlen);
		return m;
	}
	// The caller keeps its frame pointer: the bytes behind the header move
	// to a buffer of their own, and the room follows the header in place.
	if (m->m_len < hdrlen)
		return nullptr;
	int tail = m->m_len - hdrlen;
	if (tail > 0) {
		// Buffer and cluster are obtained before the frame is touched, so running out of memory
		// here leaves the chain as it was.
		struct mbuf *mn = m_get(M_DONTWAIT, m->m_type);
		if (mn == nullptr)
			return nullptr;
		// A first buffer filled from its start (a cluster) may hold more
		// than a plain buffer takes.
		if (tail > (int)MLEN && m_clget(mn, M_DONTWAIT) == nullptr) {
			m_free(mn);
			return nullptr;
		}
		memcpy(mtod(mn, uint8_t *), mtod(m, uint8_t *) + hdrlen, (size_t)tail);
		mn->m_len = tail;
		mn->m_next = m->m_next;
		m->m_next = mn;
		// With the tail moved out, the free space of the first buffer begins right behind the
		// header. The packet length is unchanged by the split and grows only by n below.
		m->m_len = hdrlen;
	}
	if (M_TRAILINGSPACE(m) < n)
		return nullptr;
	m->m_len += n;
	m->m_pkthdr.len += n;
	return m;
}

struct ieee80211_key *
ieee80211_crypto_encap(struct ieee80211com *ic, struct ieee80211_node *ni, struct mbuf *m)
{
	const struct ieee80211_frame *wh = mtod(m, const struct ieee80211_frame *);
	struct ieee80211_key *k;
	uint8_t keyid;

	// Group frames, and stations whose own key slot holds the none cipher, use the shared default
	// key.
	if (IEEE80211_IS_MULTICAST(wh->i_addr1) || ni->ni_ucastkey.wk_cipher == &ieee80211_cipher_none) {
		if (ic->ic_crypto.cs_def_txkey == IEEE80211_KEYIX_NONE) {
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO,
			    "[%s] no default transmit key (%s) deftxkey %u\n",
			    ether_sprintf(wh->i_addr1), __func__, ic->ic_crypto.cs_def_txkey);
			ic->ic_stats.is_tx_nodefkey++;
			return nullptr;
		}
		// The key index travels in the top two bits of the octet: default key 2 gives 0x80.
		keyid = (uint8_t)((ic->ic_crypto.cs_def_txkey << 6) & 0xc0);
		k = &ic->ic_crypto.cs_nw_keys[ic->ic_crypto.cs_def_txkey];
	} else {
		keyid = 0;
		k = &ni->ni_ucastkey;
	}
	return (*k->wk_cipher->ic_encap)(k, m, keyid) ? k : nullptr;
}

// Picks the receive key and lets its cipher open the frame, returning the key or null. The caller
// must continue with *mp, since the pullup can replace the chain; after a failed pullup *mp is
// null and the frame is already freed.
struct ieee80211_key *
ieee80211_crypto_decap(struct ieee80211com *ic, struct ieee80211_node *ni, struct mbuf **mp,
    int hdrlen)
{
	struct mbuf *m = *mp;
	// Comes to 32 bytes: header, IV, key-id octet and checksum. With a 30-byte header the second
	// test below raises the need to 34.
	enum : int { MINLEN = 24 + 3 + 1 + 4 };
	// The key-id octet sits behind the frame's own header, which may be
	// longer than the fixed minimum assumes.
	if (m->m_pkthdr.len < MINLEN || m->m_pkthdr.len < hdrlen + 3 + 1) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_ANY, "%s: WEP data frame too short, len %u\n",
		    __func__, m->m_pkthdr.len);
		ic->ic_stats.is_rx_tooshort++;
		return nullptr;
	}
	uint8_t keyid;
	// Copied out rather than read through a pointer because this octet may lie beyond the first
	// buffer.
	m_copydata(m, hdrlen + 3, 1, &keyid);
	const struct ieee80211_frame *wh = mtod(m, const struct ieee80211_frame *);
	struct ieee80211_key *k;
	if (IEEE80211_IS_MULTICAST(wh->i_addr1) || ni->ni_ucastkey.wk_cipher == &ieee80211_cipher_none)
		k = &ic->ic_crypto.cs_nw_keys[keyid >> 6];
	else
		k = &ni->ni_ucastkey;
	const struct ieee80211_cipher *cip = k->wk_cipher;
	if (m->m_len < hdrlen + (int)cip->ic_header) {
		uint8_t ta[IEEE80211_ADDR_LEN];
		// The address is saved first because wh points into a buffer that m_pullup may free, and
		// the failure message still needs it.
		memcpy(ta, wh->i_addr2, sizeof(ta));
		m = m_pullup(m, hdrlen + (int)cip->ic_header);
		*mp = m;
		if (m == nullptr) {
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO, "[%s] unable to pullup %s header\n",
			    ether_sprintf(ta), cip->ic_name);
			ic->ic_stats.is_rx_decryptfail++;
			return nullptr;
		}
	}
	return (*cip->ic_decap)(k, m, hdrlen) ? k : nullptr;
}
