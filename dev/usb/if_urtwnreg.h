// The RTL8188CU/RTL8192CU's rules that need no device: the firmware
// header and pages, the firmware commands and their mailboxes, the queue
// pages the chip reports, the ROM walk of the efuse, the channel groups
// and the per-rate transmit power.
#ifndef _DEV_USB_IF_URTWNREG_H_
#define _DEV_USB_IF_URTWNREG_H_

#include "sys/types.h"

constexpr int URTWN_FW_PAGE = 4096;
constexpr int URTWN_FW_HDRLEN = 32;
constexpr int URTWN_ROM_SIZE = 128;
constexpr int URTWN_EFUSE_SIZE = 512;
constexpr int URTWN_NTXPOW = 28;	// CCK 0-3, OFDM 4-11, MCS 12-27
constexpr int URTWN_MAX_TXPOW = 63;

enum : uint8_t {
	URTWN_CHIP_92C = 0x1,
	URTWN_CHIP_92C_1T2R = 0x2,
	URTWN_CHIP_UMC = 0x4,
	URTWN_CHIP_UMC_A_CUT = 0x8,
};

// The ROM fields the driver reads.
enum {
	URTWN_ROM_MACADDR = 0x16,
	URTWN_ROM_CCK_POWER = 0x5a,
	URTWN_ROM_HT40_POWER = 0x60,
	URTWN_ROM_HT40_2S_DIFF = 0x66,
	URTWN_ROM_HT20_DIFF = 0x69,
	URTWN_ROM_OFDM_DIFF = 0x6c,
	URTWN_ROM_HT20_MAX = 0x72,
	URTWN_ROM_RF_OPT1 = 0x79,
};

// The bytes of the firmware file's header to skip: 32 when bits 4-15 of
// its first word name the chip family, else 0.
int	urtwn_fw_header_len(const uint8_t *fw, size_t size);
// The bytes of page p of an image of size bytes (0 past its end).
size_t	urtwn_fw_page_len(size_t size, int page);

// A firmware command: the 6 bytes, the mailbox registers and what goes
// where. ext tells that bytes 1-2 go to the extension mailbox first.
struct urtwn_fw_cmd {
	uint8_t b[6];
	bool ext;
	uint16_t mbox;		// 0x01D0 + 4 x mailbox
	uint16_t ext_mbox;	// 0x0088 + 2 x mailbox
	int len;		// bytes written to the main mailbox
};
// Builds command id with len (at most 5) message bytes for mailbox
// *fwcur, which advances modulo 4.
void	urtwn_fw_cmd_build(uint8_t id, const uint8_t *msg, int len, int *fwcur,
	    struct urtwn_fw_cmd *cmd);

// The queue set-up from register 0xFE66: the pages of the normal, high
// and low queues, register 0x0200's word and 0x010C's queue map; EIO for
// no queue, or two without the high one.
struct urtwn_queues {
	uint8_t npages, hpages, lpages;
	uint32_t rqpn;		// register 0x0200
	uint16_t map;		// bits 4-15 of register 0x010C
};
int	urtwn_queue_pages(uint16_t fe66, struct urtwn_queues *q);

// The ROM image from an efuse of URTWN_EFUSE_SIZE bytes.
void	urtwn_efuse_rom(const uint8_t *efuse, uint8_t rom[URTWN_ROM_SIZE]);
// The same walk over an efuse read a byte at a time, as far as it goes.
void	urtwn_efuse_walk(uint8_t (*read1)(void *, int), void *arg, uint8_t rom[URTWN_ROM_SIZE]);

// The transmit power channel group of channel n (1-14).
int	urtwn_chan_group(unsigned n);

// The 28 transmit powers of chain c on channel group g.
void	urtwn_txpower(const uint8_t rom[URTWN_ROM_SIZE], int chain, int group, int ntxchains,
	    bool rtl8188ru, uint8_t power[URTWN_NTXPOW]);

#endif
