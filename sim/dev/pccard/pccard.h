// PC Cards and the G4250's option board with its two sockets. A card has
// attribute memory (its CIS at even addresses, its configuration
// registers at the CIS's CONFIG address), common memory and I/O space;
// the socket reaches them through three windows per socket. The option
// board's FPGA shows card detect and takes the socket power; a card's
// interrupt goes to a board source. A socket of board pins serves the
// Vozavez.
#pragma once

#include <deque>

#include "sim/dev/wlan_air.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/boards/boards.h"
#include "sim/dev/scsi/aic6360_chip.h"
#include "sim/dev/scsi/ncr53c9x_chip.h"
#include "sim/dev/scsi/scsi_bus.h"
#include "sim/dev/ne2000.h"
#include "sim/dev/net/am79c930.h"
#include "sim/dev/net/an_fw.h"
#include "sim/dev/net/cnw_radio.h"
#include "sim/dev/net/hfa384x.h"
#include "sim/dev/net/mb86960.h"
#include "sim/dev/net/xircom_ce.h"
#include "sim/dev/net/ray_radio.h"
#include "sim/dev/smc91c9x.h"
#include "sim/dev/taskfile_ctlr.h"
#include "sim/dev/tropic.h"
#include "sim/dev/uart16550.h"
#include "sim/machine/machine.h"

namespace sim {

// The tuple chain of a CIS, built tuple by tuple.
struct CisImage {
	std::vector<uint8_t> bytes;
	CisImage &tuple(uint8_t code, std::vector<uint8_t> data);
	CisImage &end();
	// The common tuples.
	CisImage &vers_1(uint8_t major, uint8_t minor, const std::vector<std::string> &strings);
	CisImage &manfid(uint16_t manufacturer, uint16_t product);
	CisImage &funcid(uint8_t function);
	// CONFIG with a 2-byte register address and a 1-byte mask.
	CisImage &config(uint8_t last_index, uint16_t ccr_base, uint8_t mask);
};

class PcCard {
public:
	explicit PcCard(CisImage cis, uint32_t ccr_base) : cis_(std::move(cis)), ccr_base_(ccr_base) {}
	virtual ~PcCard() = default;
	virtual const char *kind() const = 0;

	// Attribute memory: the CIS at even addresses, the configuration
	// registers at ccr_base + 2 x n.
	virtual uint8_t attr_read(uint32_t off);
	virtual void attr_write(uint32_t off, uint8_t v);
	virtual bool common_read(uint32_t, uint32_t, uint32_t *val) { *val = 0xFF; return true; }
	virtual bool common_write(uint32_t, uint32_t, uint32_t) { return true; }
	virtual bool io_read(uint32_t, uint32_t, uint32_t *val) { *val = 0xFF; return true; }
	virtual bool io_write(uint32_t, uint32_t, uint32_t) { return true; }
	// Power-on or the reset line: configuration registers cleared.
	virtual void reset() { ccr_.assign(ccr_.size(), 0); }

	// The configuration option register's index: 0 while unconfigured
	// (a memory-only card's state).
	uint8_t config_index() const { return ccr_[0] & 0x3F; }
	uint8_t ccr(unsigned n) const { return n < ccr_.size() ? ccr_[n] : 0; }
	uint64_t ccr_writes = 0;
	// Data-register accesses by width in bytes (1, 2 or 4), of cards
	// that have one.
	uint64_t data_accesses[5] = {};
	// Bytes of attribute memory beside the CIS (a station address a card
	// keeps there), offset -> value.
	std::vector<std::pair<uint32_t, uint8_t>> attr_bytes;

	// The card's interrupt output (level).
	std::function<void(bool)> irq;
	// Asks the socket to take the card out, once the access under way
	// is over (a test's hand pulling it).
	std::function<void()> pull;

protected:
	CisImage cis_;
	uint32_t ccr_base_;
	std::vector<uint8_t> ccr_ = std::vector<uint8_t>(10, 0);
};

// A 16550 serial card (a modem without the modem): its one UART decoded
// in 8 bytes of I/O space once configured. Its far end echoes what it
// sends, like a loop-back plug.
class SerialCard : public PcCard {
public:
	SerialCard(Machine &m, bool echo);
	SerialCard(Machine &m, bool echo, CisImage cis, uint32_t ccr_base);
	const char *kind() const override { return "serial"; }
	bool io_read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool io_write(uint32_t off, uint32_t width, uint32_t val) override;
	std::unique_ptr<Uart16550> uart;
	Machine &m;
	bool echo;
};

// A modem and Ethernet card of one function (the EM3336's CIS): its
// modem is a 16550 in the 8 bytes at 0x3F8 of its one entry, its SMC91C9x
// in the 16 bytes at 0x400 just above them, one card interrupt for both.
// With lan the CIS carries the station address as the 13-byte tuple 0x81
// of twelve hex digits.
class ModemEthernetCard : public SerialCard {
public:
	static constexpr uint32_t ETHERNET_BASE = 0x400;
	ModemEthernetCard(Machine &m, bool lan);
	~ModemEthernetCard() override;
	const char *kind() const override { return "em3336"; }
	bool io_read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool io_write(uint32_t off, uint32_t width, uint32_t val) override;
	Smc91c9x chip;
	// The chip as its cable sees it: null once the card is pulled.
	std::shared_ptr<Smc91c9x *> wire = std::make_shared<Smc91c9x *>(&chip);

private:
	void update_irq();
	bool modem_irq_ = false, eth_irq_ = false;
};

// A four- or eight-port serial card: a 16550 in each I/O space of its
// one entry (8 bytes each from 0x100), one card interrupt for all; each
// port's far end echoes.
class MultiSerialCard : public PcCard {
public:
	static constexpr unsigned MAX_PORTS = 8;
	MultiSerialCard(Machine &m, unsigned ports);
	const char *kind() const override { return "multiserial"; }
	bool io_read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool io_write(uint32_t off, uint32_t width, uint32_t val) override;
	const unsigned ports;
	std::unique_ptr<Uart16550> uart[MAX_PORTS];

private:
	Uart16550 *port(uint32_t off) const;
	unsigned asserted_ = 0;
};

// An ATA (CompactFlash) card over a host image: registers 0-7 and the
// auxiliary register at 14 in I/O space (entry 1) or in common memory
// (entry 0), whose 1 KiB at +1024 is a data window.
class AtaCard : public PcCard {
public:
	AtaCard(Machine &m, bool memory_only);
	const char *kind() const override { return "ata"; }
	bool open(const std::string &path, std::string *err) { return ctlr.attach_disk(path, err); }
	bool common_read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool common_write(uint32_t off, uint32_t width, uint32_t val) override;
	bool io_read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool io_write(uint32_t off, uint32_t width, uint32_t val) override;
	TaskFileCtlr ctlr;
	uint64_t data_window_accesses = 0;
	// The data window's runs of accesses, each from the window's start
	// up with incrementing addresses: the bytes of the last two, the
	// longest, and accesses that continued no run.
	uint32_t window_runs[2] = {};
	uint32_t window_run_max = 0;
	uint64_t window_breaks = 0;

private:
	bool regs(uint32_t off, uint32_t width, uint32_t *val, bool write);
	void window_access(uint32_t off, uint32_t width);
	uint32_t window_next_ = 0;	// the offset a run's next access takes
};

// A SCSI card on an ESP406 (the RATOC card's CIS): the chip's sixteen
// registers in 16 bytes of I/O space once configured; its bus holds a
// disk at target 0 over a host image (none: no target answers).
class EspCard : public PcCard {
public:
	explicit EspCard(Machine &m);
	const char *kind() const override { return "esp406"; }
	bool io_read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool io_write(uint32_t off, uint32_t width, uint32_t val) override;
	scsi::Bus bus;
	scsi::Ncr53c9xChip chip;
};

// A SCSI card on an AIC-6360: the chip's 32 registers in 32 bytes of
// I/O space once configured; its bus holds a disk at target 0 over a host
// image (none: no target answers).
class AicCard : public PcCard {
public:
	explicit AicCard(Machine &m);
	const char *kind() const override { return "aic6360"; }
	bool io_read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool io_write(uint32_t off, uint32_t width, uint32_t val) override;
	scsi::Bus bus;
	scsi::Aic6360Chip chip;
};

// An NE2000-class Ethernet card: the chip's 32-byte window in I/O space
// once configured, its interrupt the card's. Its variants differ in CIS
// and in where the station address lies (the address ROM, or attribute
// memory at an even-byte offset).
class NeCard : public PcCard {
public:
	NeCard(CisImage cis, const uint8_t mac[6], int32_t attr_mac_offset);
	~NeCard() override;
	const char *kind() const override { return "ne2000"; }
	bool io_read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool io_write(uint32_t off, uint32_t width, uint32_t val) override;
	Ne2000 chip;
	// The chip as its cable sees it: null once the card is pulled.
	std::shared_ptr<Ne2000 *> wire = std::make_shared<Ne2000 *>(&chip);
};

// An SMC91C96 card: the chip's sixteen bytes in its I/O window.
class SmCard : public PcCard {
public:
	SmCard(CisImage cis, const uint8_t chip_mac[6]);
	~SmCard() override;
	const char *kind() const override { return "smc91c9x"; }
	bool io_read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool io_write(uint32_t off, uint32_t width, uint32_t val) override;
	Smc91c9x chip;
	// The chip as its cable sees it: null once the card is pulled.
	std::shared_ptr<Smc91c9x *> wire = std::make_shared<Smc91c9x *>(&chip);
};

// An MB86960 Ethernet card: the chip's 32 ports in its I/O window once
// configured; the station address where the product keeps it (attribute
// memory, the chip's vendor registers or a FUNCE tuple). The MBH10302
// decodes its configuration registers at 0xFE0, where the bus's quirk
// for its card information puts them.
class MbeCard : public PcCard {
public:
	MbeCard(CisImage cis, uint32_t ccr_base) : PcCard(std::move(cis), ccr_base) {}
	~MbeCard() override;
	const char *kind() const override { return "mb86960"; }
	bool io_read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool io_write(uint32_t off, uint32_t width, uint32_t val) override;
	Mb86960 chip;
	// The chip as its cable sees it: null once the card is pulled.
	std::shared_ptr<Mb86960 *> wire = std::make_shared<Mb86960 *>(&chip);
	// Frames from the cable, and how many of them before the card asks to
	// be pulled (0: never).
	uint64_t cable_frames = 0, pull_after = 0;
};

// A Xircom CE Ethernet card: the controller's 16 bytes wherever the
// driver places its I/O space, the station address in a FUNCE tuple.
// A modem card (Mako or Dingo) decodes its 16550 in the 8 bytes its one
// entry names and the controller in the 16 bytes above them; a Mako adds
// its interrupt mask at the controller's offset 0x10 (bit 0x01 lets the
// controller's interrupt through, 0x10 the modem's). An access outside
// those spaces fails.
class XircomCard : public PcCard {
public:
	XircomCard(CisImage cis, int variant);
	XircomCard(Machine &m, CisImage cis, int variant, bool mako);
	~XircomCard() override;
	static constexpr uint32_t MODEM_BASE = 0x2F8, ETHERNET_BASE = 0x300;
	const char *kind() const override { return "xircom"; }
	bool io_read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool io_write(uint32_t off, uint32_t width, uint32_t val) override;
	XircomCe chip;
	// The card address of the last register access.
	uint32_t last_io = 0;
	// The chip as its cable sees it: null once the card is pulled, while
	// the cable stays plugged into the socket's side.
	std::shared_ptr<XircomCe *> wire = std::make_shared<XircomCe *>(&chip);
	std::unique_ptr<Uart16550> modem;
	bool mako = false;
	uint8_t mako_mask = 0;

private:
	void update_irq();
	bool eth_irq_ = false, modem_irq_ = false;
};

// An IBM token-ring card on a TROPIC adapter: four I/O ports at 0xA20,
// shared RAM at common-memory address 0xC8000 and the MMIO block at
// 0xCC000.
class TrCard : public PcCard {
public:
	static constexpr uint32_t PIO = 0xA20, SRAM = 0xC8000, MMIO = 0xCC000;
	TrCard(Machine &m, uint16_t product, const uint8_t mac[6]);
	const char *kind() const override { return "tropic"; }
	bool common_read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool common_write(uint32_t off, uint32_t width, uint32_t val) override;
	bool io_read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool io_write(uint32_t off, uint32_t width, uint32_t val) override;
	void reset() override;
	~TrCard() override;
	Tropic chip;
	// The chip as the bridge's TAP sees it: null once the card is pulled.
	std::shared_ptr<Tropic *> wire = std::make_shared<Tropic *>(&chip);
};

// A card's radio on the board's air: its frames go one at a time, in
// order; what it hears on its channel goes to heard. Events it schedules
// for the card are dropped once the card is gone.
class CardRadio {
public:
	using Heard = std::function<void(const std::vector<uint8_t> &, const wlan::RxInfo &)>;
	CardRadio(Machine &m, const uint8_t mac[6], Heard heard);
	~CardRadio();
	void tune(unsigned channel);
	void send(std::vector<uint8_t> frame, uint8_t rate);
	void after(uint64_t ns, std::function<void()> fn);

private:
	void next();
	Machine &m_;
	wlan::Air::Endpoint *ep_ = nullptr;
	std::deque<std::pair<std::vector<uint8_t>, uint8_t>> q_;
	bool busy_ = false;
	std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// An 802.11b card on an HFA384x-class controller: its 64-byte register
// window in I/O space once configured, the card's option and host-control
// registers at 0x40 and 0x42 of it.
class WiCard : public PcCard {
public:
	WiCard(Machine &m, CisImage cis, uint16_t cor_after_config);
	const char *kind() const override { return "hfa384x"; }
	bool io_read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool io_write(uint32_t off, uint32_t width, uint32_t val) override;
	Hfa384x chip;

private:
	void update_irq();
	uint16_t cor_after_config_;
	bool level_ = false;
	CardRadio radio_;
};

// A cnw radio card: its memory at common-memory address 0x20000, one
// configuration entry with an interrupt and no I/O space.
class CnwCard : public PcCard {
public:
	CnwCard(Machine &m, uint16_t product);
	const char *kind() const override { return "cnw"; }
	bool common_read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool common_write(uint32_t off, uint32_t width, uint32_t val) override;
	void reset() override;
	~CnwCard() override { *wire = nullptr; }
	CnwRadio radio;
	// The radio as a TAP's deliveries see it: null once the card is pulled.
	std::shared_ptr<CnwRadio *> wire = std::make_shared<CnwRadio *>(&radio);
};

// A ray 802.11 card: its 48 KiB of card memory from common-memory address
// 0, its doorbells at bytes +5 and +6 of the configuration registers.
class RayCard : public PcCard {
public:
	static constexpr uint32_t CCR_BASE = 0x0800;
	RayCard(Machine &m, CisImage cis);
	const char *kind() const override { return "ray"; }
	uint8_t attr_read(uint32_t off) override;
	void attr_write(uint32_t off, uint8_t v) override;
	bool common_read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool common_write(uint32_t off, uint32_t width, uint32_t val) override;
	void reset() override;
	~RayCard() override { *wire = nullptr; }
	RayRadio radio;
	// The radio as a TAP's deliveries see it: null once the card is pulled.
	std::shared_ptr<RayRadio *> wire = std::make_shared<RayRadio *>(&radio);
};

// An Am79C930 802.11 card: its 16-byte I/O window (the GCR, the address
// latch and the data port) once configured, and with the "mem" variant
// its 32 KiB of local memory as common memory from address 0.
class AwiCard : public PcCard {
public:
	AwiCard(Machine &m, CisImage cis);
	~AwiCard() override;
	const char *kind() const override { return "am79c930"; }
	void attr_write(uint32_t off, uint8_t v) override;
	bool io_read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool io_write(uint32_t off, uint32_t width, uint32_t val) override;
	bool common_read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool common_write(uint32_t off, uint32_t width, uint32_t val) override;
	void reset() override;
	Am79c930 chip;

private:
	void air_next();
	Machine &m_;
	wlan::Air::Endpoint *ep_ = nullptr;
	std::deque<std::pair<std::vector<uint8_t>, uint8_t>> airq_;
	bool air_busy_ = false;
	std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// An an 802.11b card: its 64-byte register window in I/O space once
// configured, its radio on the board's air.
class AnCard : public PcCard {
public:
	AnCard(Machine &m, CisImage cis);
	const char *kind() const override { return "an"; }
	bool io_read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool io_write(uint32_t off, uint32_t width, uint32_t val) override;
	void reset() override;
	AnFirmware chip;

private:
	void update_irq();
	bool level_ = false;
	CardRadio radio_;
};

// A card whose CIS names no function: the bus must refuse it.
class BogusCard : public PcCard {
public:
	BogusCard();
	const char *kind() const override { return "bogus"; }
};

// A card from its description: "serial", "multiserial" (four ports),
// "multiserial8" (eight), "em3336", "em3336:lan[:tap=NAME]", "ata:IMAGE",
// "atamem:IMAGE", "bogus", "esp406[+OPTION...][:IMAGE]" (options: "disc", the
// target disconnects after each command; "mid=N", it disconnects once N
// data bytes into a command; "sdtr=P/O", it offers a synchronous transfer;
// "weird", it sends an unknown extended message after each selection;
// "twobits", its reselections name two targets), "aic6360[+OPTION...][:IMAGE]"
// (options "disc", "mid=N" and "twobits" as there; "sdtr", it offers a
// synchronous transfer after each IDENTIFY; "noident", its reselections
// start without IDENTIFY), "ne:VARIANT[:tap=NAME[:pull=N]]" (NeCard
// variants: "codes" by vendor and product codes, "pe200" with the address
// in attribute memory at 0x7F0, "pe200-bad" whose address there is not the
// one the ROM holds, "dl10019" and "dl10019-bad" with the ASIC's address
// whose checksum holds or fails, "rtl8019", "ax88190" and "ax88790" with
// their address at 0x400 of the card's memory and "dl10022", the clone
// chips by their codes; ":tap=NAME" after the variant makes a
// host TAP device its cable, and ":pull=N" after it makes the card ask to
// be pulled once N frames came over it), "sm:VARIANT[:tap=NAME[:pull=N]]"
// (SmCard variants, the options as for NE2000 cards: "upper"
// and "lower" with the address as twelve hex digits in version string 4,
// "short" with eleven there and twelve in string 3, "none" with neither,
// so the chip's own address serves, "c111" a 91C111 whose MII port is
// selected), "xircom:VARIANT" (XircomCard,
// station 00:80:C7:11:22:33; variants "ce" of identifier 0x0103 (chip
// variant 1), "ce0" of 0x0101 (variant 0), Ethernet only; "mako" of
// 0x1105 (variant 1) and "dingo" of 0x1106 (variant 2), a modem at 0x2F8
// and Ethernet; ":tap=NAME" after
// the variant makes a host TAP device its cable), "ep:VARIANT[:tap=NAME]"
// (an EtherLink III card, elink3_card.h), "mbe:VARIANT" (MbeCard,
// station 00:00:0E:1A:2B:3C; variants "j182v1" (FMV-J182 "Ver.01", the
// address at attribute offset 0xF2C), "j182v2" (FMV-J182 "Ver.02", at
// 0x1CC), "itcfj182" (at 0x1CC), "r280" (the RATOC card, at 0x1FC), each
// with another address at the other offsets, "mbh10302" (an MB86960 with
// the address in its vendor registers), "nid" (codes 0x0105/0x0200, the
// address in a 6-byte FUNCE node identifier), "nid4" (a 4-byte one);
// ":tap=NAME" as for Xircom cards, and ":pull=N" after it: the card asks
// to be pulled once N frames came over its cable), "tr[:VARIANT]" (TrCard; variants:
// "16only", an adapter of 16 Mbit/s alone; "openfail", whose opens fail
// with code 0x07; "001f", a card of product 0x001F; "classic", an adapter
// without the fast path, asked for each frame's data; "resetfail", whose
// resets after the first come up with bring-up code 0x2A), "wi:VARIANT"
// (WiCard variants: "prism" by its version strings with Intersil
// firmware 1.7.4, "lucent" by its codes with Lucent firmware 6.0.6,
// "intel" coded as Intel's card whose option register reads 0 (no
// download), "symbol" a Spectrum24 CompactFlash that waits for its
// firmware), "cnw[:VARIANT]" (CnwCard; variants: "0802", product 0x0802;
// "0803", a product no driver knows; "wedged", a card never ready for a
// command; "fuzz", random firmware replies, one after each frame sent,
// up to 200), "ray[:VARIANT]" (RayCard; variants: "55", firmware 0x55 with
// a transmit pad of 32; "product1", product 1; "io", an entry with an I/O
// space; "win8000", a memory space of 0x8000 bytes; "selftest", a failed
// self-test; "mcastfail", multicast updates fail; "fuzz", random
// report blocks and command results, one after each frame sent, up to 200), "awi[:VARIANT]"
// (AwiCard, a DS card of domain 0x10 reached through I/O; variants: "mem",
// with a 32 KiB memory window; "fh", a frequency-hopping card; "dom40",
// domain 0x40; "dom99", a domain no plan knows; "selftest", self-test
// code 0xF3; "banner", a wrong banner after the self-test; "fuzz", random
// receive descriptors or failed commands, one after each frame sent, up
// to 200), "an[:VARIANT]" (AnCard, vendor 0x015F product 0x0007;
// variants: "chan2", "chan10", channel-set codes 2 and 10; "txkey", a
// key inventory that opens with the transmit-key record; "perskeys",
// persistent keys 0 and 1 before it; "busy", a stuck busy bit;
// "chan2busy", both; "rates",
// capability rates with zeros between them; "product9", a product no
// table holds; "leapfail", writes of the LEAP password record fail); none with a message on failure.
std::unique_ptr<PcCard> make_pccard(Machine &m, const std::string &desc, std::string *err);
// The cards' own options, which a board with a socket declares: their
// logs, captures and host TAP links.
std::vector<BoardOption> pccard_board_options();

// The option board: its FPGA (socket status at 0 and 2, power at 4,
// inputs at 8) and the sockets' windows.
class OptionBoard : public Device {
public:
	static constexpr uint32_t FPGA_BASE = 0x10000000u, FPGA_SIZE = 0x10;
	static constexpr uint32_t IO_BASE = 0x20000000u, ATTR_BASE = 0x28000000u,
	    COMMON_BASE = 0x2C000000u, SOCKET_STRIDE = 0x10000000u, WINDOW = 0x10000,
	    COMMON_WINDOW = 0x100000;	// card addresses up to 1 MiB
	static constexpr unsigned INPUT_SOURCE = 9, CARD_SOURCE0 = 2;

	// source(n, level): a board interrupt source.
	OptionBoard(Machine &m, std::function<void(unsigned, bool)> source);
	const char *name() const override { return "option-board"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	// Puts the windows on the bus.
	void attach();

	void insert(unsigned socket, std::unique_ptr<PcCard> card);
	void remove(unsigned socket);
	// The card-detect lines of an empty socket show a card for ms
	// milliseconds of virtual time (a contact bounce).
	void bounce(unsigned socket, unsigned ms);
	// The reset lines (from the board FPGA's reset register).
	void set_reset(unsigned socket, bool asserted);

	struct Socket {
		std::unique_ptr<PcCard> card;
		bool detect = false;		// the card-detect lines show a card
		uint8_t status_extra = 0x30;	// bits 4 and 5
		unsigned power_level() const { return power; }
		unsigned power = 0;
		uint64_t power_ups = 0, resets = 0;
		uint64_t power_up_at = 0;	// virtual ns of the last power-up
		bool in_reset = false;
		// The card's interrupt line: times raised, virtual ns held
		// raised in all, and since when it is raised (0: low).
		uint64_t irq_raises = 0, irq_held_ns = 0, irq_since = 0;
		// Data-register accesses by width of the cards removed.
		uint64_t data_accesses[5] = {};
	};
	Socket sockets[2];
	uint8_t power_reg = 0, inputs = 3;
	// Told of each write of the power register and each change of a
	// reset line, with the virtual time in ms.
	std::function<void(const char *what, unsigned value, uint64_t ms)> on_log;

private:
	struct Window;
	void edge();
	void set_power(unsigned socket, unsigned nibble);
	Machine &m_;
	std::function<void(unsigned, bool)> source_;
};

// A socket whose lines are board pins, as on the Vozavez's expansion
// boards: its three windows at the PXA2x0's socket spaces, card detect
// low while a card is in, and the ready line high while the card is in
// and not asking for service (a card's interrupt shares it). The board
// powers a card while it is in.
class PinSocket {
public:
	// cd(level) and ready(level): the two pins' input levels.
	PinSocket(Machine &m, unsigned socket, std::function<void(bool)> cd,
	    std::function<void(bool)> ready);
	void insert(std::unique_ptr<PcCard> card);
	void remove();
	std::unique_ptr<PcCard> card;

private:
	struct Window;
	void lines();
	std::function<void(bool)> cd_, ready_;
	bool irq_ = false;
};

} // namespace sim
