/*
 * Models an Ethernet controller that the driver works through FIFO ports and indirect registers.
 * An accepted frame waits in rxq_ until a status read makes it the current one, which the data
 * port then hands out word by word. Words written to the transmit port pass through a small state
 * machine that gathers segments into packet_ and gives the finished packet to the tx callback. MAC
 * registers are reached through a command and data pair, and the PHY through two of those MAC
 * registers. The interrupt line comes from update, which calls out only when the level changes.
 */
#include "sim/dev/lan9118.h"

#include <algorithm>
#include <cstring>

#include "sim/dev/net/frame_fcs.h"

namespace sim {

namespace {

enum : uint32_t {
	// RX_DATA and TX_DATA each open a window of 0x20 bytes, and any aligned word in a window acts
	// on the same FIFO.
	RX_DATA = 0x00, TX_DATA = 0x20, RX_STATUS = 0x40, RX_STATUS_PEEK = 0x44,
	TX_STATUS = 0x48, TX_STATUS_PEEK = 0x4c, ID_REV = 0x50, IRQ_CFG = 0x54, INT_STS = 0x58,
	INT_EN = 0x5c, BYTE_TEST = 0x64, FIFO_INT = 0x68, RX_CFG = 0x6c, TX_CFG = 0x70,
	HW_CFG = 0x74, RX_DP_CTRL = 0x78, RX_FIFO_INF = 0x7c, TX_FIFO_INF = 0x80, PMT_CTRL = 0x84,
	GPIO_CFG = 0x88, WORD_SWAP = 0x98, MAC_CSR_CMD = 0xa4, MAC_CSR_DATA = 0xa8,
	AFC_CFG = 0xac, E2P_CMD = 0xb0,

	INT_RSFL = 0x8, INT_RSFF = 0x10, INT_RXDF = 0x40, INT_TSFL = 0x80,
	INT_RXSTOP = 0x1000000,
	IRQ_EN = 0x100,
	TX_CFG_STOP = 0x1, TX_CFG_ON = 0x2, TX_CFG_DUMP = 0xc000,
	HW_CFG_SRST = 0x1, HW_CFG_MBO = 0x100000,
	PMT_READY = 0x1, PMT_PHY_RST = 0x400,
	CSR_BUSY = 0x80000000u, CSR_READ = 0x40000000u,
	E2P_LOADED = 0x100,
	RX_FFWD = 0x80000000u,

	// These are indexes into mac[], reached through MAC_CSR_CMD, and not bus offsets like the
	// registers above.
	MAC_CR = 1, ADDRH = 2, ADDRL = 3, HASHH = 4, HASHL = 5, MII_ACC = 6, MII_DATA = 7,
	MAC_RXEN = 0x4, MAC_TXEN = 0x8, MAC_BCAST = 0x800, MAC_HPFILT = 0x2000,
	MAC_PRMS = 0x40000, MAC_MCPAS = 0x80000,
	MII_BUSY = 0x1, MII_WRITE = 0x2,

	RXS_MCAST = 0x400,
	TXA_LAST = 0x1000, TXA_FIRST = 0x2000,
};

} // namespace

Lan9118::Lan9118(uint16_t chip_id, uint16_t revision)
	: phy(1, 0x0007, 0xc0d1, 0x7809, 0), id_rev((uint32_t)chip_id << 16 | revision)
{
	// The PHY is set up here and not in reset, so a soft reset of the chip leaves its control
	// register as the driver set it.
	phy.bmcr = 0x3100;
	reset();
}

void
Lan9118::reset()
{
	irq_cfg_ = int_sts_ = int_en_ = fifo_int_ = rx_cfg_ = tx_cfg_ = 0;
	hw_cfg_ = HW_CFG_MBO | (5u << 16);
	pmt_ctrl_ = PMT_READY;
	gpio_cfg_ = word_swap_ = csr_data_ = 0;
	afc_cfg_ = 0;
	memset(mac, 0, sizeof mac);
	mac[ADDRH] = 0xffff;
	mac[ADDRL] = 0xffffffffu;
	if (eeprom_loaded) {
		// The address is stored low byte first: 02:11:22:33:44:55 gives ADDRL 0x33221102 and ADDRH
		// 0x5544. Without an EEPROM it stays all ones until the driver writes one.
		mac[ADDRL] = (uint32_t)eeprom_addr[0] | (uint32_t)eeprom_addr[1] << 8 |
		    (uint32_t)eeprom_addr[2] << 16 | (uint32_t)eeprom_addr[3] << 24;
		mac[ADDRH] = (uint32_t)eeprom_addr[4] | (uint32_t)eeprom_addr[5] << 8;
	}
	rxq_.clear();
	rx_cur_.clear();
	rx_at_ = 0;
	tx_status_.clear();
	tx_state_ = TxState::A;
	seg_.clear();
	packet_.clear();
	update();
}

void
Lan9118::update()
{
	// The level bits are set when a queue holds more than its threshold, so with a threshold of 0
	// one entry is enough. They are latched: draining the queue does not clear them, and
	// acknowledging one while the queue is still above its level sets it again at once.
	if (rxq_.size() > (fifo_int_ & 0xff))
		int_sts_ |= INT_RSFL;
	if (tx_status_.size() > ((fifo_int_ >> 16) & 0xff))
		int_sts_ |= INT_TSFL;
	const bool on = (irq_cfg_ & IRQ_EN) && (int_sts_ & int_en_);
	if (on != line_) {
		line_ = on;
		if (irq)
			irq(on);
	}
}

bool
Lan9118::accepts(const uint8_t *da) const
{
	const uint32_t cr = mac[MAC_CR];
	if (cr & MAC_PRMS)
		return true;
	static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	// Broadcast is decided before the multicast test because its address has the group bit set
	// too. MAC_BCAST refuses broadcasts when set.
	if (memcmp(da, bcast, 6) == 0)
		return !(cr & MAC_BCAST);
	if (da[0] & 1) {
		if (cr & MAC_MCPAS)
			return true;
		if (!(cr & MAC_HPFILT))
			return false;
		// The filter takes the CRC without its final complement.
		const uint32_t h = ~frame_fcs(da, 6) >> 26;
		// Six hash bits pick one of 64 filter bits: bit 5 chooses the register and the low five
		// the bit in it, so 0x25 means bit 5 of HASHH.
		return (mac[h & 0x20 ? HASHH : HASHL] >> (h & 0x1f)) & 1;
	}
	const uint8_t own[6] = {(uint8_t)mac[ADDRL], (uint8_t)(mac[ADDRL] >> 8),
	    (uint8_t)(mac[ADDRL] >> 16), (uint8_t)(mac[ADDRL] >> 24), (uint8_t)mac[ADDRH],
	    (uint8_t)(mac[ADDRH] >> 8)};
	return memcmp(da, own, 6) == 0;
}

bool
Lan9118::store(uint32_t status, std::vector<uint8_t> bytes)
{
	// A full status queue drops the new frame and keeps those already waiting; the driver learns
	// of it through INT_RXDF.
	if (rxq_.size() >= RX_STATUS_WORDS) {
		dropped++;
		int_sts_ |= INT_RXDF;
		update();
		return false;
	}
	rxq_.push_back({status, std::move(bytes)});
	if (rxq_.size() == RX_STATUS_WORDS)
		int_sts_ |= INT_RSFF;
	received++;
	update();
	return true;
}

bool
Lan9118::receive(const uint8_t *p, size_t len)
{
	// The length test must come before accepts, which reads six address bytes.
	if (!(mac[MAC_CR] & MAC_RXEN) || !phy.link() || len < 14 || !accepts(p)) {
		filtered++;
		return false;
	}
	std::vector<uint8_t> f(p, p + len);
	const uint32_t fcs = frame_fcs(p, len);
	for (int i = 0; i < 4; i++)
		f.push_back((uint8_t)(fcs >> (8 * i)));
	// The length in the status includes the four check bytes, so a 60-byte frame is reported as
	// 64.
	const uint32_t status = (uint32_t)f.size() << 16 | ((p[0] & 1) ? (uint32_t)RXS_MCAST : 0u);
	return store(status, std::move(f));
}

// Queues a frame with a status the caller chooses, past the address filter, the receive enable and
// the link test, and adds no check sequence. A frame_len above len pads the data with zeros; a
// smaller one leaves the data longer than the status says.
bool
Lan9118::receive_raw(uint32_t status_bits, uint32_t frame_len, const uint8_t *p, size_t len)
{
	std::vector<uint8_t> f(p, p + len);
	f.resize(std::max<size_t>(frame_len, len), 0);
	const uint32_t status = (frame_len & 0x3fff) << 16 | (status_bits & 0xffff);
	return store(status, std::move(f));
}

uint32_t
Lan9118::rx_data_read()
{
	rx_words_read++;
	uint32_t w = 0;
	// Bytes come out lowest first. Reading past the end of the frame gives zeros, which also fills
	// up the last word.
	for (int i = 0; i < 4; i++, rx_at_++)
		w |= (uint32_t)(rx_at_ < rx_cur_.size() ? rx_cur_[rx_at_] : 0) << (8 * i);
	return w;
}

// Each segment is command A, command B, then its data words. Command A holds the segment's length,
// its start offset and the first and last flags.
void
Lan9118::tx_data_write(uint32_t v)
{
	switch (tx_state_) {
	case TxState::A:
		cmd_a_ = v;
		tx_state_ = TxState::B;
		return;
	case TxState::B: {
		cmd_b_ = v;
		const uint32_t len = cmd_a_ & 0x7ff, off = (cmd_a_ >> 16) & 0x1f;
		if (cmd_a_ & TXA_FIRST)
			packet_.clear();
		seg_.clear();
		// The word count includes the offset bytes and is rounded up: 61 bytes at offset 2 take
		// (61 + 2 + 3) / 4 = 16 words. An empty segment takes none and is finished at once.
		seg_words_ = (len + off + 3) / 4;
		tx_state_ = seg_words_ != 0 ? TxState::Data : TxState::A;
		if (seg_words_ != 0)
			return;
		break;
	}
	case TxState::Data:
		for (int i = 0; i < 4; i++)
			seg_.push_back((uint8_t)(v >> (8 * i)));
		if (--seg_words_ != 0)
			return;
		tx_state_ = TxState::A;
		break;
	}
	const uint32_t len = cmd_a_ & 0x7ff, off = (cmd_a_ >> 16) & 0x1f;
	if (len < 4)
		short_segments++;
	// Only the segment's own bytes join the packet; the offset bytes before them and the padding
	// after them are left out.
	if (seg_.size() >= off + len)
		packet_.insert(packet_.end(), seg_.begin() + off, seg_.begin() + off + len);
	if (!(cmd_a_ & TXA_LAST))
		return;
	// A packet whose length disagrees with command B's goes out as written.
	last_frame = packet_;
	sent++;
	// With the transmitter off the packet does not reach the callback, but it is still counted and
	// its status queued, so a driver waiting for the status gets one.
	if ((tx_cfg_ & TX_CFG_ON) && (mac[MAC_CR] & MAC_TXEN) && tx)
		tx(packet_.data(), packet_.size());
	tx_status_.push_back((cmd_b_ & 0xffff0000u) | (tx_status_bits & 0xffffu));
	packet_.clear();
	update();
}

void
Lan9118::mii_access(uint32_t v)
{
	const unsigned addr = (v >> 11) & 0x1f, reg = (v >> 6) & 0x1f;
	// The access completes within this call, so the busy bit is never stored. For a write the
	// driver must have loaded MII_DATA first.
	mac[MII_ACC] = v & ~MII_BUSY;
	if (addr != phy.addr) {
		// A PHY address where nothing answers reads as all ones, so a bus scan finds only the one
		// PHY.
		if (!(v & MII_WRITE))
			mac[MII_DATA] = 0xffff;
		return;
	}
	if (v & MII_WRITE)
		phy.write(reg, (uint16_t)mac[MII_DATA]);
	else
		mac[MII_DATA] = phy.read(reg);
}

void
Lan9118::mac_csr(uint32_t cmd)
{
	const unsigned r = cmd & 0xff;
	if (r < 1 || r > 8)
		return;
	if (cmd & CSR_READ) {
		// The value read is left in the data register for the driver to fetch. Likewise a write
		// takes what was put there before the command.
		csr_data_ = mac[r] | (r == MII_ACC && (stuck & STUCK_MII) ? (uint32_t)MII_BUSY : 0u);
		return;
	}
	if (r == MII_ACC) {
		mii_access(csr_data_);
		return;
	}
	const uint32_t was = mac[r];
	mac[r] = csr_data_;
	// The stop interrupt marks the change from enabled to disabled; clearing the bit again while
	// it is clear raises nothing.
	if (r == MAC_CR && (was & MAC_RXEN) && !(csr_data_ & MAC_RXEN)) {
		int_sts_ |= INT_RXSTOP;
		update();
	}
}

bool
Lan9118::read(uint32_t off, uint32_t width, uint32_t *val)
{
	// A 16-bit probe of another chip reads the RX data ports without
	// taking data.
	if (width == 2 && off < TX_DATA) {
		*val = 0;
		return true;
	}
	if (width != 4 || (off & 3))
		return false;
	uint32_t v = 0;
	if (off < TX_DATA) {
		*val = rx_data_read();
		return true;
	}
	switch (off) {
	case RX_STATUS:
	case RX_STATUS_PEEK:
		if (rxq_.empty())
			break;
		v = rxq_.front().status;
		if (off == RX_STATUS) {
			const uint32_t doff = (rx_cfg_ >> 8) & 0x1f;
			// Zero bytes for the configured data offset go in front of the frame: with an offset
			// of 2 the first word holds two zeros and the first two frame bytes. Whatever was left
			// unread of the previous frame is lost here.
			rx_cur_.assign(doff, 0);
			rx_cur_.insert(rx_cur_.end(), rxq_.front().bytes.begin(), rxq_.front().bytes.end());
			rx_at_ = 0;
			rxq_.pop_front();
			update();
		}
		break;
	case TX_STATUS:
	case TX_STATUS_PEEK:
		if (tx_status_.empty())
			break;
		v = tx_status_.front();
		if (off == TX_STATUS)
			tx_status_.pop_front();
		break;
	case ID_REV: v = id_rev; break;
	// The added bit shows the present state of the interrupt line and is not stored in the
	// register.
	case IRQ_CFG: v = irq_cfg_ | (line_ ? 0x1000 : 0); break;
	case INT_STS: v = int_sts_; break;
	case INT_EN: v = int_en_; break;
	case BYTE_TEST:
		// With swapped wiring the two halves arrive exchanged until the driver writes all ones to
		// WORD_SWAP, so this value tells it whether that is needed.
		v = swapped_wiring && word_swap_ != 0xffffffffu ? 0x43218765u : 0x87654321u;
		break;
	case FIFO_INT: v = fifo_int_; break;
	case RX_CFG: v = rx_cfg_; break;
	case TX_CFG: v = tx_cfg_; break;
	case HW_CFG: v = hw_cfg_ | (stuck & STUCK_RESET ? (uint32_t)HW_CFG_SRST : 0u); break;
	case RX_DP_CTRL: v = stuck & STUCK_FFWD ? (uint32_t)RX_FFWD : 0u; break;
	case RX_FIFO_INF: {
		// The read position can run past the end of the current frame, so the sizes are compared
		// before the subtraction to avoid a wrap.
		size_t bytes = rx_cur_.size() > rx_at_ ? rx_cur_.size() - rx_at_ : 0;
		for (const RxFrame &f : rxq_)
			bytes += f.bytes.size();
		v = (uint32_t)rxq_.size() << 16 | (uint32_t)std::min<size_t>(bytes, 0xffff);
		break;
	}
	case TX_FIFO_INF:
		v = (uint32_t)tx_status_.size() << 16 | (TX_DATA_BYTES - (uint32_t)packet_.size());
		break;
	case PMT_CTRL: v = pmt_ctrl_ | (stuck & STUCK_PHY_RESET ? (uint32_t)PMT_PHY_RST : 0u); break;
	case GPIO_CFG: v = gpio_cfg_; break;
	case WORD_SWAP: v = word_swap_; break;
	case MAC_CSR_CMD: v = stuck & STUCK_CSR ? (uint32_t)CSR_BUSY : 0u; break;
	case MAC_CSR_DATA: v = csr_data_; break;
	case AFC_CFG: v = afc_cfg_; break;
	case E2P_CMD: v = eeprom_loaded ? (uint32_t)E2P_LOADED : 0u; break;
	default: return false;
	}
	*val = v;
	return true;
}

bool
Lan9118::write(uint32_t off, uint32_t width, uint32_t v)
{
	if (width == 2 && off < TX_DATA)
		return true;
	if (width != 4 || (off & 3))
		return false;
	if (off >= TX_DATA && off < RX_STATUS) {
		tx_data_write(v);
		return true;
	}
	switch (off) {
	case IRQ_CFG: irq_cfg_ = v & 0xff000111u; break;
	// Writing 1 clears a cause. The update at the end then lowers the line if no enabled cause is
	// left.
	case INT_STS: int_sts_ &= ~v; break;
	case INT_EN: int_en_ = v; break;
	case BYTE_TEST: break;	// wakes the chip; it is always awake here
	case FIFO_INT: fifo_int_ = v; break;
	case RX_CFG:
		if (v & 0x8000u) {
			rxq_.clear();
			rx_cur_.clear();
			rx_at_ = 0;
		}
		rx_cfg_ = v & ~0x8000u;
		break;
	case TX_CFG:
		if (v & TX_CFG_DUMP) {
			tx_status_.clear();
			packet_.clear();
			tx_state_ = TxState::A;
		}
		// Stop wins over on when both are written, and neither the stop nor the dump bits are
		// kept.
		tx_cfg_ = (v & TX_CFG_STOP) ? 0 : (v & TX_CFG_ON);
		break;
	case HW_CFG:
		if (v & HW_CFG_SRST) {
			soft_resets++;
			reset();
			return true;
		}
		hw_cfg_ = v | HW_CFG_MBO;
		break;
	case RX_DP_CTRL:
		if (v & RX_FFWD) {
			fast_forwards++;
			// Only the rest of the current frame is discarded; frames still in rxq_ wait for their
			// own status reads.
			rx_cur_.clear();
			rx_at_ = 0;
		}
		break;
	case PMT_CTRL:
		// The PHY comes out of reset at once.
		pmt_ctrl_ = (v & ~PMT_PHY_RST) | PMT_READY;
		if (v & PMT_PHY_RST)
			phy.bmcr = 0x3100;
		break;
	case GPIO_CFG: gpio_cfg_ = v; break;
	case WORD_SWAP: word_swap_ = v; break;
	case MAC_CSR_CMD:
		// A command without the busy bit does nothing, as that bit is what starts the access.
		if (v & CSR_BUSY)
			mac_csr(v);
		break;
	case MAC_CSR_DATA: csr_data_ = v; break;
	case AFC_CFG: afc_cfg_ = v; break;
	case E2P_CMD: break;
	default: return false;
	}
	update();
	return true;
}

} // namespace sim
