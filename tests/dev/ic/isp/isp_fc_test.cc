// Fibre Channel channels on a 2200 of the test's own: a loop of ports
// answering the mailbox commands of the link test and the loop scan, the
// port database and target numbers after synchronisation, and the FC
// records' byte layouts.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "dev/ic/ispvar.h"
#include "dev/ic/ispmbox.h"
#include "dev/ic/isp_ioctl.h"
#include "sys/errno.h"
#include "sys/scsiio.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

namespace {

// A port on the loop (its handle the loop id, its port id the AL_PA) or
// behind the switch (logged in by FABRIC LOGIN at a handle of ours).
struct loop_port {
	uint8_t present;
	uint16_t loopid;
	uint8_t alpa, role; // role: PRLI parameter 3 bits
	uint64_t wwnn, wwpn;
	uint8_t fabric, logged;
	uint32_t portid;
};

constexpr uint32_t SCRATCH_BUS = 0x1234a000;

struct fc_chip {
	uint16_t mbox[12];
	uint16_t status;
	bool pending;
	uint8_t fwstate, topo, own_alpa;
	uint16_t loopid_answer;
	uint32_t own_portid;
	struct loop_port ports[8];
	int logouts, pdb_reads, bad_address, logins, registered;
	uint16_t logout_handles[8];
	// The 24xx's answer to a login entry, and the entry it was given.
	uint16_t plogx_status;
	uint32_t plogx_reason, plogx_detail;
	isp_plogx_t plogx_seen;
	// Task-management and abort entries: the last one given, how many,
	// the status they come back with, and a chip that writes nothing back.
	uint8_t iocb_seen[64];
	int iocbs;
	uint16_t iocb_status, iocb_mbox;
	bool iocb_silent;
	// CT pass-through entries: the last one, how many, the entry status
	// and whether the name server turns the registration down.
	uint8_t ct_seen[64];
	int cts;
	uint16_t ct_status;
	bool ct_reject;
	// Firmware loads by DMA: opcode, RISC address, bus address, count and
	// the first and last words moved; the checksum's and start's address.
	struct {
		uint16_t op, count, first, last;
		uint32_t addr;
		uint64_t bus;
	} loads[8];
	int nloads;
	uint16_t verify_addr, exec_addr;
	uint16_t data_rate;
	uint8_t curstate; // a 24xx port's login state
	uint8_t ns_curstate; // the fabric controller's, when not 0
	uint8_t icb[128]; // what INIT FIRMWARE read from the scratch area
	uint8_t vp[64];   // and the virtual ports after it
	uint16_t init_op;
	int inits, fwopts_set, resets;
	uint16_t fwopts_m3;    // SET FIRMWARE OPTIONS' mailbox 3
	int resource_counts;   // GET RESOURCE COUNT asked
	uint16_t last[8]; // the last command's mailboxes 0-7
	uint16_t fail_op; // a command the chip answers with an error
	uint16_t fabric_flags; // the 24xx fabric controller's port flags
	uint16_t hi[4];        // the last command's mailboxes 8-11
	uint32_t login_ids[8]; // the port ids of the 24xx's login entries
	int login_entries;
	uint16_t loopid_mb9;   // mailbox 9 as GET LOOP ID found it
	uint32_t gid_rng;      // nonzero: GID_FT answers are random lists
	int fb_resets;         // frame-buffer resets (their 0xa000 to BIU 0xb8)
} chip;

alignas(64) uint8_t scratch[ISP_FC_SCRLEN];
struct fcparam fcp;
struct isp_adapter isp;
struct device dev;

void
name_bytes(uint64_t w, uint8_t *b)
{
	for (int i = 0; i < 8; i++)
		b[i] = (uint8_t)(w >> (56 - 8 * i));
}

// The handle a command names: whole in mailbox 1 with extended login ids,
// else its high byte.
uint16_t
handle_in(const uint16_t *m)
{
	return ISP_CAP_2KLOGIN(&isp) ? m[1] : m[1] >> 8;
}

struct loop_port *
port_at(uint16_t handle)
{
	for (auto &p : chip.ports)
		if (p.present && (!p.fabric || p.logged) && p.loopid == handle)
			return &p;
	return nullptr;
}

void gid_ft_list();

// The switch's name server: the fabric ports as GID_FT lists them, our
// own port among them.
void
name_server()
{
	const uint16_t *rq = (const uint16_t *)scratch;
	const uint16_t cmd = rq[8];
	// The response goes where the request's address words say.
	auto answer_at = [rq](uint32_t off) {
		const uint64_t a = (uint64_t)rq[2] | (uint64_t)rq[3] << 16 | (uint64_t)rq[4] << 32 |
		    (uint64_t)rq[5] << 48;
		return a == SCRATCH_BUS + off;
	};
	if (cmd == SNS_RFT_ID) {
		// An 8-word response; 22 words of request: our port id in two
		// halves, SCSI-FCP's bit in the types bitmap.
		if (rq[0] == 8 && answer_at(XTXOFF) && rq[6] == 22 &&
		    rq[10] == (uint16_t)chip.own_portid && rq[11] == (uint16_t)(chip.own_portid >> 16) &&
		    rq[12] == 0x100)
			chip.registered++;
		return;
	}
	if (cmd != SNS_GID_FT || rq[6] != 6 || rq[9] != GIDLEN || rq[12] != FC4_SCSI ||
	    rq[0] != (GIDLEN * 4 + 16) / 2 || !answer_at(OGPOFF)) {
		chip.status = MBOX_COMMAND_PARAM_ERROR;
		return;
	}
	gid_ft_list();
}

// Another name-server answer: the CT header's accept or reject.
void
ct_answer(uint8_t *rs, bool accept)
{
	memset(rs, 0, 16);
	rs[0] = 1;
	rs[4] = 0xfc;
	rs[5] = 2;
	rs[8] = 0x80;
	rs[9] = accept ? 0x02 : 0x01;
}

uint32_t
gid_next()
{
	chip.gid_rng ^= chip.gid_rng << 13;
	chip.gid_rng ^= chip.gid_rng >> 17;
	chip.gid_rng ^= chip.gid_rng << 5;
	return chip.gid_rng;
}

// A random GID_FT answer: mostly accepted, its entries the switch's real
// ports, ourselves, our neighbours and ids of no one, the last bit
// anywhere or nowhere.
void
random_gid_ft_list()
{
	uint8_t *rs = scratch + OGPOFF;
	ct_answer(rs, gid_next() % 8 != 0);
	if (gid_next() % 16 == 0)
		for (int i = 0; i < 16; i++)
			rs[i] = (uint8_t)gid_next();
	const int n = (int)(gid_next() % 40);
	const bool unended = gid_next() % 8 == 0;
	for (int i = 0; i < GIDLEN && 16 + 4 * i < ISP_FC_SCRLEN - OGPOFF; i++) {
		uint8_t *e = rs + 16 + 4 * i;
		uint32_t id = gid_next() & 0xffffff;
		switch (gid_next() % 6) {
		case 0: case 1:
			id = chip.ports[gid_next() % 2].portid;
			break;
		case 2:
			id = chip.own_portid;
			break;
		case 3:
			id = (chip.own_portid & 0xffff00) | (id & 0xff);
			break;
		}
		e[0] = (uint8_t)(gid_next() & 0x7f);
		if (i == n && !unended)
			e[0] |= GFT_LAST;
		e[1] = (uint8_t)(id >> 16);
		e[2] = (uint8_t)(id >> 8);
		e[3] = (uint8_t)id;
		if (i > n + 4)
			break;
	}
}

void
gid_ft_list()
{
	if (chip.gid_rng != 0) {
		random_gid_ft_list();
		return;
	}
	uint8_t *rs = scratch + OGPOFF;
	memset(rs, 0, 16 + 8 * 4);
	ct_answer(rs, true);
	int n = 0;
	uint32_t ids[9];
	ids[n++] = chip.own_portid;
	for (const auto &p : chip.ports)
		if (p.present && p.fabric)
			ids[n++] = p.portid;
	for (int i = 0; i < n; i++) {
		uint8_t *e = rs + 16 + 4 * i;
		e[0] = i == n - 1 ? GFT_LAST : 0;
		e[1] = (uint8_t)(ids[i] >> 16);
		e[2] = (uint8_t)(ids[i] >> 8);
		e[3] = (uint8_t)ids[i];
	}
}

void
fabric_login(uint16_t *m)
{
	chip.logins++;
	const uint16_t handle = handle_in(m);
	const uint32_t portid = (uint32_t)m[2] << 16 | m[3];
	struct loop_port *want = nullptr;
	for (auto &p : chip.ports)
		if (p.present && p.fabric && p.portid == portid)
			want = &p;
	if (want == nullptr) {
		chip.status = MBOX_COMMAND_ERROR;
		return;
	}
	if (want->logged && want->loopid != handle) {
		chip.status = MBOX_PORT_ID_USED;
		m[1] = want->loopid;
		return;
	}
	for (auto &p : chip.ports) {
		if (&p != want && p.present && (!p.fabric || p.logged) && p.loopid == handle) {
			chip.status = MBOX_LOOP_ID_USED;
			return;
		}
	}
	want->logged = 1;
	want->loopid = handle;
}

// The firmware's side of one mailbox command.
void
run_command()
{
	uint16_t *m = chip.mbox;
	chip.status = MBOX_COMMAND_COMPLETE;
	memcpy(chip.last, m, sizeof(chip.last));
	memcpy(chip.hi, m + 8, sizeof(chip.hi));
	if (m[0] == chip.fail_op && m[0] != 0) {
		chip.status = MBOX_COMMAND_ERROR;
		chip.pending = true;
		return;
	}
	switch (m[0]) {
	case 0x15: // ABORT
	case 0x17: // ABORT TARGET
	case 0x18: // BUS RESET
	case 0x62: // INIT LIP and the task-management commands
	case 0x65:
	case 0x66:
	case 0x67:
	case 0x68:
	case 0x7e:
		break;
	case 0x00: // NO-OP
	case 0x02: // EXECUTE FIRMWARE
		chip.resets += m[0] == 0x02;
		if (m[0] == 0x02)
			chip.exec_addr = m[1];
		break;
	case 0x07:
		chip.verify_addr = m[1];
		break;
	case 0x09: // LOAD RAM, and its extended form with the high address in 8
	case 0x0b:
		if (chip.nloads < 8 && m[4] != 0) {
			auto &l = chip.loads[chip.nloads++];
			const uint16_t *w = (const uint16_t *)isp.isp_rquest;
			l.op = m[0];
			l.addr = (m[0] == 0x0b ? (uint32_t)m[8] << 16 : 0) | m[1];
			l.bus = (uint64_t)m[2] << 16 | m[3] | (uint64_t)m[7] << 32 | (uint64_t)m[6] << 48;
			l.count = m[4];
			l.first = w[0];
			l.last = w[m[4] - 1];
		}
		break;
	case 0x08: // ABOUT FIRMWARE
		m[1] = 2;
		m[2] = 1;
		m[3] = 0;
		break;
	case 0x1f: // the firmware's resources: 256 commands
		m[2] = 256;
		break;
	case 0x69:
		m[1] = chip.fwstate;
		break;
	case 0x20:
		chip.loopid_mb9 = m[9];
		m[1] = chip.loopid_answer;
		m[2] = chip.topo == TOPO_F_PORT ? (uint16_t)chip.own_portid : chip.own_alpa;
		m[3] = chip.topo == TOPO_F_PORT ? (uint16_t)(chip.own_portid >> 16) : 0;
		m[6] = chip.topo;
		break;
	case 0x5d:
		m[1] = chip.data_rate;
		break;
	case 0x6e: {
		const uint64_t a =
		    (uint64_t)m[2] << 16 | m[3] | (uint64_t)m[7] << 32 | (uint64_t)m[6] << 48;
		if (a != SCRATCH_BUS)
			chip.bad_address++;
		name_server();
		break;
	}
	case 0x6f:
		fabric_login(m);
		break;
	case 0x6a: {
		struct loop_port *p = port_at(handle_in(m));
		if (p == nullptr) {
			chip.status = MBOX_COMMAND_ERROR;
			break;
		}
		// A 24xx takes the node-name flag in mailbox 10 and gives the
		// name as 16-bit halves, most significant first.
		const bool x24 = IS_24XX(&isp);
		uint8_t b[8];
		name_bytes(((x24 ? m[10] : m[1]) & 1) ? p->wwnn : p->wwpn, b);
		const int boxes[4] = {2, 3, 6, 7};
		for (int i = 0; i < 4; i++)
			m[boxes[i]] = x24 ? (uint16_t)(b[2 * i] << 8 | b[2 * i + 1])
			                  : (uint16_t)(b[2 * i] | b[2 * i + 1] << 8);
		break;
	}
	case 0x64: {
		chip.pdb_reads++;
		const uint64_t a =
		    (uint64_t)m[2] << 16 | m[3] | (uint64_t)m[7] << 32 | (uint64_t)m[6] << 48;
		if (a != SCRATCH_BUS)
			chip.bad_address++;
		static struct loop_port controller = {
		    1, FL_ID, 0, 0, 0x1000000000000fffull, 0x2000000000000fffull, 1, 1, 0xfffffe};
		struct loop_port *p = chip.topo == TOPO_F_PORT &&
		                              (handle_in(m) == FL_ID || handle_in(m) == NPH_FL_ID)
		                          ? &controller
		                          : port_at(handle_in(m));
		if (p == nullptr) {
			chip.status = MBOX_COMMAND_ERROR;
			break;
		}
		const uint32_t id = p->fabric ? p->portid : p->alpa;
		if (IS_24XX(&isp)) {
			isp_pdb_24xx_t r;
			memset(&r, 0, sizeof(r));
			r.pdb_curstate = chip.curstate;
			if (p == &controller) {
				r.pdb_flags = chip.fabric_flags;
				if (chip.ns_curstate != 0)
					r.pdb_curstate = chip.ns_curstate;
			}
			r.pdb_portid_bits[0] = (uint8_t)(id >> 16);
			r.pdb_portid_bits[1] = (uint8_t)(id >> 8);
			r.pdb_portid_bits[2] = (uint8_t)id;
			r.pdb_handle = p->loopid;
			r.pdb_prli_svc3 = p->role;
			name_bytes(p->wwnn, r.pdb_nodename);
			name_bytes(p->wwpn, r.pdb_portname);
			memcpy(scratch, &r, sizeof(r));
			break;
		}
		isp_pdb_21xx_t r;
		memset(&r, 0, sizeof(r));
		r.pdb_portid_bits[0] = (uint8_t)(id >> 16);
		r.pdb_portid_bits[2] = (uint8_t)id;
		r.pdb_portid_bits[3] = (uint8_t)(id >> 8);
		name_bytes(p->wwnn, r.pdb_nodename);
		name_bytes(p->wwpn, r.pdb_portname);
		r.pdb_words[PDB21_PRLI_SVC3] = p->role;
		r.pdb_words[PDB21_LOOPID] = p->loopid;
		memcpy(scratch, &r, sizeof(r));
		break;
	}
	case 0x54: {
		const uint64_t a =
		    (uint64_t)m[2] << 16 | m[3] | (uint64_t)m[7] << 32 | (uint64_t)m[6] << 48;
		if (a == SCRATCH_BUS + CTPOFF && scratch[CTPOFF] == RQSTYPE_CT_PASSTHRU) {
			memcpy(chip.ct_seen, scratch + CTPOFF, sizeof(chip.ct_seen));
			chip.cts++;
			const uint8_t *c = scratch + CTXOFF;
			const uint16_t cmd = (uint16_t)(c[8] << 8 | c[9]);
			const uint32_t id = (uint32_t)c[17] << 16 | c[18] << 8 | c[19];
			if (cmd == SNS_GID_FT && (c[10] << 8 | c[11]) == GIDLEN && c[19] == FC4_SCSI) {
				gid_ft_list();
			} else if (cmd == SNS_RFT_ID && id == chip.own_portid && c[22] == 0x01) {
				chip.registered += !chip.ct_reject && chip.ct_status == 0;
				ct_answer(scratch + OGPOFF, !chip.ct_reject);
			}
			memcpy(scratch + CTPRESPOFF, scratch + CTPOFF, QENTRY_LEN);
			scratch[CTPRESPOFF + 8] = (uint8_t)chip.ct_status;
			scratch[CTPRESPOFF + 9] = (uint8_t)(chip.ct_status >> 8);
			break;
		}
		if (a != SCRATCH_BUS || m[1] != QENTRY_LEN)
			chip.bad_address++;
		if (scratch[0] == RQSTYPE_VP_MODIFY) {
			memcpy(chip.iocb_seen, scratch, sizeof(chip.iocb_seen));
			chip.iocbs++;
			if (chip.iocb_mbox != 0) {
				chip.status = chip.iocb_mbox;
				break;
			}
			memcpy(scratch + ZTXOFF, scratch, QENTRY_LEN);
			scratch[ZTXOFF + 10] = (uint8_t)chip.iocb_status;
			scratch[ZTXOFF + 11] = (uint8_t)(chip.iocb_status >> 8);
			break;
		}
		if (scratch[0] == RQSTYPE_TSK_MGMT || scratch[0] == RQSTYPE_ABORT_IO) {
			memcpy(chip.iocb_seen, scratch, sizeof(chip.iocb_seen));
			chip.iocbs++;
			if (chip.iocb_mbox != 0)
				chip.status = chip.iocb_mbox;
			if (chip.iocb_silent || chip.iocb_mbox != 0)
				break;
			// A status entry's completion at 8; an abort's status over
			// its N-port handle, also at 8.
			memset(scratch + ZTXOFF, 0, QENTRY_LEN);
			scratch[ZTXOFF] = scratch[0] == RQSTYPE_TSK_MGMT ? 0x03 : RQSTYPE_ABORT_IO;
			scratch[ZTXOFF + 8] = (uint8_t)chip.iocb_status;
			scratch[ZTXOFF + 9] = (uint8_t)(chip.iocb_status >> 8);
			break;
		}
		isp_plogx_t e;
		memcpy(&e, scratch, sizeof(e));
		chip.plogx_seen = e;
		if (chip.login_entries < 8)
			chip.login_ids[chip.login_entries++] =
			    (uint32_t)(e.plogx_rspsz_porthi & 0xff) << 16 | e.plogx_portlo;
		e.plogx_status = chip.plogx_status;
		e.plogx_ioparm[0] = chip.plogx_reason;
		e.plogx_ioparm[1] = chip.plogx_detail;
		memcpy(scratch + ZTXOFF, &e, sizeof(e));
		break;
	}
	case 0x48: // INIT FIRMWARE MULTI ID
	case 0x60:
		if (((uint32_t)m[2] << 16 | m[3]) != SCRATCH_BUS)
			chip.bad_address++;
		chip.init_op = m[0];
		memcpy(chip.icb, scratch, sizeof(chip.icb));
		memcpy(chip.vp, scratch + 128, sizeof(chip.vp));
		chip.inits++;
		break;
	case 0x38:
		chip.fwopts_set = m[1];
		chip.fwopts_m3 = m[3];
		break;
	case 0x42: // GET RESOURCE COUNT: the exchanges in mailbox 3
		chip.resource_counts++;
		m[3] = 0x0345;
		break;
	case 0x71: {
		if (chip.logouts < 8)
			chip.logout_handles[chip.logouts] = handle_in(m);
		chip.logouts++;
		for (auto &p : chip.ports)
			if (p.present && p.fabric && p.logged && p.loopid == handle_in(m))
				p.logged = 0;
		break;
	}
	default:
		chip.status = MBOX_INVALID_COMMAND;
		break;
	}
	chip.pending = true;
}

uint32_t
rd(struct isp_adapter *, int reg)
{
	if ((reg & ISP_BLOCK_MASK) == MBOX_BLOCK && (reg & 0xff) / 2 < 12)
		return chip.mbox[(reg & 0xff) / 2];
	return 0;
}

void
wr(struct isp_adapter *, int reg, uint32_t v)
{
	if ((reg & ISP_BLOCK_MASK) == MBOX_BLOCK && (reg & 0xff) / 2 < 12)
		chip.mbox[(reg & 0xff) / 2] = (uint16_t)v;
	else if (reg == BIU_BLOCK + 0xb8 && v == 0xa000)
		chip.fb_resets++;
	else if ((reg == HCCR && v == HCCR_CMD_SET_HOST_INT) ||
	    (reg == BIU2400_HCCR && v == HCCR_2400_CMD_SET_HOST_INT))
		run_command();
}

int
rd_isr(struct isp_adapter *, uint32_t *isr, uint16_t *sema, uint16_t *mbox)
{
	if (!chip.pending)
		return 0;
	chip.pending = false;
	*isr = 1;
	*sema = 1;
	*mbox = chip.status;
	return 1;
}

void
nothing(struct isp_adapter *)
{
}

const struct isp_bus_ops ops = {rd_isr,  rd,      wr,      nullptr, nullptr, nullptr,
                                nothing, nothing, nullptr, nullptr, 0};

void
fresh_fc()
{
	memset(&chip, 0, sizeof(chip));
	memset(&fcp, 0, sizeof(fcp));
	memset(&isp, 0, sizeof(isp));
	memset(&dev, 0, sizeof(dev));
	strlcpy(dev.dv_xname, "isp0", sizeof(dev.dv_xname));
	isp.isp_dev = &dev;
	isp.isp_mdvec = &ops;
	isp.isp_type = ISP_HA_FC_2200;
	isp.isp_nchan = 1;
	isp.isp_fcparam = &fcp;
	// No queues: only mailbox completions come in.
	isp.isp_state = ISP_INITSTATE;
	fcp.role = ISP_ROLE_INITIATOR;
	fcp.isp_scratch = scratch;
	fcp.isp_scdma = SCRATCH_BUS;
	fcp.isp_lasthdl = NIL_HANDLE;
	chip.fwstate = FW_READY;
	chip.topo = TOPO_NL_PORT;
	chip.own_alpa = 0xef;
	// Two disks and another initiator on the loop.
	chip.ports[0] = {1, 1, 0xe8, SVC3_TGT_ROLE, 0x2000000000000001ull, 0x2100000000000001ull,
	                 0, 0, 0};
	chip.ports[1] = {1, 2, 0xe4, SVC3_TGT_ROLE, 0x2000000000000002ull, 0x2100000000000002ull,
	                 0, 0, 0};
	chip.ports[2] = {1, 5, 0xe0, SVC3_INI_ROLE, 0x2000000000000005ull, 0x2100000000000005ull,
	                 0, 0, 0};
}

struct fcportdb_t *
entry_of(uint64_t wwpn)
{
	for (auto &lp : fcp.portdb)
		if (lp.state != FC_PORTDB_STATE_NIL && lp.port_wwn == wwpn)
			return &lp;
	return nullptr;
}

} // namespace

KTEST(isp_fc_records, port_ids_names_and_payload_words_keep_their_byte_order)
{
	fresh_fc();
	// A 2100-family record: port id from bytes 8, 11 and 10.
	chip.fwstate = FW_READY;
	chip.ports[0] = {1, 3, 0xef, SVC3_TGT_ROLE, 0x200000e08b000001ull, 0x210000e08b000001ull,
	                 0, 0, 0};
	struct isp_pdb_t pdb;
	KT_ASSERT_EQ(isp_getpdb(&isp, 0, 3, &pdb), 0);
	KT_EXPECT_EQ(chip.bad_address, 0);
	static const uint8_t idbytes[4] = {0x00, 0x01, 0xef, 0x02};
	KT_EXPECT_EQ(pdb.portid, 0x0000efu);
	KT_EXPECT_EQ(pdb.nodename, 0x200000e08b000001ull);
	KT_EXPECT_EQ(pdb.portname, 0x210000e08b000001ull);
	KT_EXPECT_EQ(pdb.handle, 3);
	KT_EXPECT_EQ(pdb.prli_word3, SVC3_TGT_ROLE);
	// The same record with a domain and area: bytes 8, 11 and 10.
	isp_pdb_21xx_t raw;
	memcpy(&raw, scratch, sizeof(raw));
	memcpy(raw.pdb_portid_bits, idbytes, 4);
	memcpy(scratch, &raw, sizeof(raw));
	isp_pdb_21xx_t un;
	isp_get_pdb_21xx((const isp_pdb_21xx_t *)scratch, &un);
	KT_EXPECT_EQ((uint32_t)un.pdb_portid_bits[0] << 16 | (uint32_t)un.pdb_portid_bits[3] << 8 |
	                 un.pdb_portid_bits[2],
	             0x0002efu);

	// A CT header's command and size are big-endian on the wire.
	ct_hdr_t h, w;
	memset(&h, 0, sizeof(h));
	h.ct_revision = CT_REVISION;
	h.ct_fcs_type = CT_FC_TYPE_FC;
	h.ct_fcs_subtype = CT_FC_SUBTYPE_NS;
	h.ct_cmd_resp = SNS_GID_FT;
	h.ct_bcnt_resid = GIDLEN;
	isp_put_ct_hdr(&h, &w);
	static const uint8_t want_hdr[16] = {1,    0,    0,    0,    0xfc, 2, 0, 0,
	                                     0x01, 0x71, 0x01, 0xf1, 0,    0, 0, 0};
	KT_EXPECT_EQ(memcmp(&w, want_hdr, 16), 0);

	// The RFT_ID types bitmap: SCSI-FCP (type 8) is bit 8 of the first word.
	rft_id_t r, rw;
	memset(&r, 0, sizeof(r));
	r.rftid_fc4types[0] = 0x100;
	isp_put_rft_id(&r, &rw);
	static const uint8_t want_types[4] = {0, 0, 1, 0};
	KT_EXPECT_EQ(memcmp(&rw.rftid_fc4types[0], want_types, 4), 0);
}

KTEST(isp_fc_records, a_gid_ft_list_ends_at_the_entry_with_the_last_bit)
{
	alignas(4) static uint8_t wire[16 + 6 * 4], out[16 + 6 * 4];
	memset(wire, 0, sizeof(wire));
	memset(out, 0, sizeof(out));
	wire[8] = 0x80; // accept
	wire[9] = 0x02;
	for (int i = 0; i < 6; i++) {
		uint8_t *e = wire + 16 + 4 * i;
		e[0] = i == 2 ? GFT_LAST : 0;
		e[1] = 0x01;
		e[2] = 0x02;
		e[3] = (uint8_t)(0x10 + i);
	}
	auto *rs = (sns_gid_ft_rsp_t *)out;
	isp_get_gid_ft_response((const sns_gid_ft_rsp_t *)wire, rs, 6);
	KT_EXPECT_EQ(rs->snscb_cthdr.ct_cmd_resp, CT_ACCEPT);
	KT_EXPECT_EQ(rs->snscb_ports[2].gft_ctl, GFT_LAST);
	KT_EXPECT_EQ(rs->snscb_ports[2].gft_portid[2], 0x12);
	KT_EXPECT_EQ(rs->snscb_ports[3].gft_portid[2], 0); // not copied
}

KTEST(isp_fc_link, the_loop_id_follows_the_al_pa_map)
{
	static const struct {
		uint8_t alpa;
		uint16_t returned;
		uint16_t want;
	} cases[] = {
	    {0xe8, 5, 1},
	    {0xef, 7, 0},
	    {0x01, 125, 125},
	    {0xe8, 1, 1},
	};
	for (const auto &c : cases) {
		fresh_fc();
		chip.own_alpa = c.alpa;
		chip.loopid_answer = c.returned;
		KT_ASSERT_EQ(isp_fclink_test(&isp, 0, 0), 0);
		KT_EXPECT_EQ(fcp.isp_loopid, c.want);
		KT_EXPECT_EQ(fcp.isp_portid, (uint32_t)c.alpa);
		KT_EXPECT_EQ(fcp.isp_gbspeed, 1);
	}
	KT_EXPECT_EQ(alpa_map[126], 0);
}

KTEST(isp_fc_link, a_firmware_that_never_gets_ready_fails_the_link_test)
{
	fresh_fc();
	chip.fwstate = FW_WAIT_AL_PA;
	KT_EXPECT_EQ(isp_fclink_test(&isp, 0, 5000), -1);
	KT_EXPECT_EQ(fcp.isp_fwstate, FW_WAIT_AL_PA);
	KT_EXPECT_STREQ(isp_fc_fw_statename(fcp.isp_fwstate), "Waiting for AL_PA");
	KT_EXPECT_STREQ(isp_fc_toponame(&fcp), "Unavailable");
	KT_EXPECT_STREQ(isp_fc_loop_statename(9), "?????");
	// Without a loop-up event the run stops at the link.
	KT_EXPECT_EQ(isp_fc_runstate(&isp, 0, 5000), -1);
}

KTEST(isp_fc_loop, a_scan_fills_the_port_database_and_numbers_the_targets)
{
	fresh_fc();
	KT_ASSERT(isp_fc_async(&isp, 0x8011)); // loop up
	KT_ASSERT(isp_fc_async(&isp, 0x8014)); // port database changed
	KT_EXPECT_EQ(fcp.isp_loopstate, LOOP_PDB_RCVD);
	KT_ASSERT_EQ(isp_fc_runstate(&isp, 0, 0), 0);
	KT_EXPECT_EQ(fcp.isp_loopstate, LOOP_READY);
	KT_EXPECT_EQ(fcp.loop_seen_once, 1);
	KT_EXPECT_EQ(chip.bad_address, 0);
	struct fcportdb_t *d1 = entry_of(0x2100000000000001ull);
	struct fcportdb_t *d2 = entry_of(0x2100000000000002ull);
	struct fcportdb_t *ini = entry_of(0x2100000000000005ull);
	KT_ASSERT(d1 != nullptr && d2 != nullptr && ini != nullptr);
	KT_EXPECT_EQ(d1->state, FC_PORTDB_STATE_VALID);
	KT_EXPECT_EQ(d1->portid, 0xe8u);
	KT_EXPECT_EQ(d1->handle, 1);
	KT_EXPECT_EQ(d1->roles, ISP_ROLE_TARGET);
	KT_EXPECT_EQ(d1->autologin, 1);
	KT_EXPECT_EQ(d1->node_wwn, 0x2000000000000001ull);
	KT_EXPECT_EQ(ini->roles, ISP_ROLE_INITIATOR);
	KT_EXPECT_EQ(ini->dev_map_idx, 0);
	// Targets 0 and 1, each slot naming its entry.
	KT_EXPECT_EQ(d1->dev_map_idx, 1);
	KT_EXPECT_EQ(d2->dev_map_idx, 2);
	KT_EXPECT_EQ(fcp.isp_dev_map[0], (uint16_t)(d1 - fcp.portdb + 1));
	KT_EXPECT_EQ(fcp.isp_dev_map[1], (uint16_t)(d2 - fcp.portdb + 1));
	KT_EXPECT_EQ(fcp.isp_dev_map[2], 0);
	KT_EXPECT_EQ(fcp.portdb[FL_ID].state, FC_PORTDB_STATE_NIL);
	// A second run with nothing changed asks the chip nothing.
	const int reads = chip.pdb_reads;
	KT_EXPECT_EQ(isp_fc_runstate(&isp, 0, 0), 0);
	KT_EXPECT_EQ(chip.pdb_reads, reads);
}

KTEST(isp_fc_loop, a_departed_disk_keeps_its_target_and_is_not_logged_out)
{
	fresh_fc();
	isp_fc_async(&isp, 0x8011);
	isp_fc_async(&isp, 0x8014);
	KT_ASSERT_EQ(isp_fc_runstate(&isp, 0, 0), 0);
	// The first disk leaves; the second moves to another AL_PA.
	chip.ports[0].present = 0;
	chip.ports[1].alpa = 0xe2;
	chip.ports[1].loopid = 3;
	isp_fc_async(&isp, 0x8014);
	KT_EXPECT_EQ(fcp.isp_loopstate, LOOP_PDB_RCVD);
	KT_ASSERT_EQ(isp_fc_runstate(&isp, 0, 0), 0);
	struct fcportdb_t *d1 = entry_of(0x2100000000000001ull);
	struct fcportdb_t *d2 = entry_of(0x2100000000000002ull);
	KT_ASSERT(d1 != nullptr && d2 != nullptr);
	KT_EXPECT_EQ(d1->state, FC_PORTDB_STATE_ZOMBIE);
	KT_EXPECT_EQ(d1->dev_map_idx, 1);
	KT_EXPECT_EQ(d1->autologin, 0);
	KT_EXPECT_EQ(chip.logouts, 0); // the firmware had logged it in
	KT_EXPECT_EQ(d2->state, FC_PORTDB_STATE_VALID);
	KT_EXPECT_EQ(d2->portid, 0xe2u);
	KT_EXPECT_EQ(d2->handle, 3);
	KT_EXPECT_EQ(d2->dev_map_idx, 2);
	// The disk comes back: its zombie entry is found by name and stays target 0.
	chip.ports[0].present = 1;
	isp_fc_async(&isp, 0x8014);
	KT_ASSERT_EQ(isp_fc_runstate(&isp, 0, 0), 0);
	KT_EXPECT_EQ(d1->state, FC_PORTDB_STATE_VALID);
	KT_EXPECT_EQ(d1->dev_map_idx, 1);
	KT_EXPECT_EQ(fcp.isp_dev_map[0], (uint16_t)(d1 - fcp.portdb + 1));
}

KTEST(isp_fc_loop, synchronising_while_scanning_fails)
{
	fresh_fc();
	fcp.isp_fwstate = FW_READY;
	fcp.isp_loopstate = LOOP_SCANNING_LOOP;
	KT_EXPECT_EQ(isp_pdb_sync(&isp, 0), -1);
	KT_EXPECT_EQ(fcp.isp_loopstate, LOOP_SCANNING_LOOP);
	fcp.role = ISP_ROLE_NONE;
	fcp.isp_fwstate = FW_CONFIG_WAIT;
	KT_EXPECT_EQ(isp_fc_runstate(&isp, 0, 0), 0); // no role: nothing to do
}

KTEST(isp_fc_mbox, an_opcode_past_the_fibre_channel_table_is_refused_unsent)
{
	fresh_fc();
	struct mailbox_request mbs;
	MBSINIT(&mbs, 0x7f, MBLOGNONE, 0);
	isp_mboxcmd(&isp, &mbs);
	KT_EXPECT_EQ(mbs.values[0], MBOX_INVALID_COMMAND);
	KT_EXPECT_EQ(chip.pending, false);
	KT_EXPECT_STREQ(isp_mbox_name(&isp, 0x64), "GET PORT DATABASE");
}

namespace {

// A switch with two disks and ourselves in its name server.
void
fresh_fabric()
{
	fresh_fc();
	memset(chip.ports, 0, sizeof(chip.ports));
	chip.topo = TOPO_F_PORT;
	chip.own_portid = 0x010200;
	chip.loopid_answer = 0;
	chip.ports[0] = {1, 0, 0,       SVC3_TGT_ROLE, 0x2000000000000011ull, 0x2100000000000011ull,
	                 1, 0, 0x010300};
	chip.ports[1] = {1, 0, 0,       SVC3_TGT_ROLE, 0x2000000000000012ull, 0x2100000000000012ull,
	                 1, 0, 0x010400};
}

} // namespace

// A link test that finds no fabric leaves no fabric entry behind, also
// on a switch whose controller cannot be read (a stale entry from an
// earlier attachment would stand for a fabric that is gone).
KTEST(isp_fc_link, a_link_without_a_fabric_leaves_the_fabric_entry_empty)
{
	static const struct {
		uint8_t topo;
		uint16_t fail_op;
		uint8_t want_topo;
	} cases[] = {
	    {TOPO_F_PORT, 0x64, TOPO_PTP_STUB},	// the controller does not answer
	    {TOPO_NL_PORT, 0, TOPO_NL_PORT},	// a private loop: nothing to read
	};
	for (const auto &c : cases) {
		if (c.topo == TOPO_F_PORT)
			fresh_fabric();
		else
			fresh_fc();
		chip.fail_op = c.fail_op;
		fcp.portdb[FL_ID].state = FC_PORTDB_STATE_VALID;
		fcp.portdb[FL_ID].portid = 0xfffffe;
		KT_ASSERT_EQ(isp_fclink_test(&isp, 0, 0), 0);
		KT_EXPECT_EQ(fcp.isp_topo, c.want_topo);
		KT_EXPECT_EQ(fcp.portdb[FL_ID].state, FC_PORTDB_STATE_NIL);
		KT_EXPECT_EQ(fcp.portdb[FL_ID].portid, 0u);
	}
}

KTEST(isp_fc_fabric, handles_skip_the_reserved_ids_and_wrap_at_the_range)
{
	static const struct {
		uint8_t type;
		uint16_t attr, from, want;
	} cases[] = {
	    {ISP_HA_FC_2200, 0, 125, 129},
	    {ISP_HA_FC_2200, 0, 253, 0},
	    {ISP_HA_FC_2200, 0, NIL_HANDLE, 129},
	    {ISP_HA_FC_2300, ISP_FW_ATTR_2KLOGINS, 2031, 2047},
	    {ISP_HA_FC_2300, ISP_FW_ATTR_2KLOGINS, 2047, 0},
	    {ISP_HA_FC_2300, ISP_FW_ATTR_2KLOGINS, 253, 254},
	};
	for (const auto &c : cases) {
		fresh_fc();
		isp.isp_type = c.type;
		isp.isp_fwattr = c.attr;
		fcp.isp_loopid = 200;
		KT_EXPECT_EQ(isp_nxt_handle(&isp, 0, c.from), c.want);
	}
	// Our own id and handles in use are passed over.
	fresh_fc();
	fcp.isp_loopid = 129;
	fcp.portdb[3].state = FC_PORTDB_STATE_VALID;
	fcp.portdb[3].handle = 130;
	KT_EXPECT_EQ(isp_nxt_handle(&isp, 0, NIL_HANDLE), 131);
	fcp.isp_topo = TOPO_F_PORT;
	KT_EXPECT_EQ(isp_nxt_handle(&isp, 0, NIL_HANDLE), 0);
}

KTEST(isp_fc_fabric, a_switch_scan_logs_in_every_disk_but_ourselves)
{
	fresh_fabric();
	isp_fc_async(&isp, 0x8011);
	isp_fc_async(&isp, 0x8014);
	KT_ASSERT_EQ(isp_fc_runstate(&isp, 0, 0), 0);
	KT_EXPECT_EQ(fcp.isp_topo, TOPO_F_PORT);
	KT_EXPECT_EQ(fcp.isp_portid, 0x010200u);
	KT_EXPECT_EQ(chip.registered, 1);
	KT_EXPECT_EQ(chip.bad_address, 0);
	KT_EXPECT_EQ(fcp.portdb[FL_ID].portid, 0xfffffeu);
	struct fcportdb_t *d1 = entry_of(0x2100000000000011ull);
	struct fcportdb_t *d2 = entry_of(0x2100000000000012ull);
	KT_ASSERT(d1 != nullptr && d2 != nullptr);
	KT_EXPECT_EQ(d1->state, FC_PORTDB_STATE_VALID);
	KT_EXPECT_EQ(d1->portid, 0x010300u);
	KT_EXPECT_EQ(d1->autologin, 0);
	// Handles from 0 on an F port; the chip agrees where each port is.
	KT_EXPECT_EQ(d1->handle, 1); // 0 is our own loop id
	KT_EXPECT_EQ(d2->handle, 2);
	KT_EXPECT_EQ(chip.ports[0].loopid, d1->handle);
	KT_EXPECT_EQ(chip.logins, 2); // never ourselves
	KT_EXPECT_EQ(d1->dev_map_idx, 1);
	KT_EXPECT_EQ(d2->dev_map_idx, 2);
	// The first disk leaves the fabric: the driver logged it in, so it
	// logs it out.
	chip.ports[0].present = 0;
	isp_fc_async(&isp, 0x8015);
	KT_ASSERT_EQ(isp_fc_runstate(&isp, 0, 0), 0);
	KT_EXPECT_EQ(d1->state, FC_PORTDB_STATE_ZOMBIE);
	KT_EXPECT_EQ(chip.logouts, 1);
	KT_EXPECT_EQ(chip.logout_handles[0], 1);
	KT_EXPECT_EQ(d2->state, FC_PORTDB_STATE_VALID);
}

KTEST(isp_fc_fabric, a_port_logged_in_elsewhere_is_moved_to_the_new_handle)
{
	fresh_fabric();
	chip.ports[1].present = 0;
	chip.ports[0].logged = 1;
	chip.ports[0].loopid = 0x12; // an old login the driver forgot
	fcp.isp_topo = TOPO_F_PORT;
	fcp.isp_fwstate = FW_READY;
	fcp.isp_loopstate = LOOP_SCANNING_FABRIC;
	struct isp_pdb_t pdb;
	uint16_t h = NIL_HANDLE;
	KT_ASSERT_EQ(isp_login_device(&isp, 0, 0x010300, &pdb, &h), 0);
	KT_EXPECT_EQ(h, 1);
	KT_EXPECT_EQ(chip.logouts, 1);
	KT_EXPECT_EQ(chip.logout_handles[0], 0x12);
	KT_EXPECT_EQ(chip.ports[0].loopid, 1);
	KT_EXPECT_EQ(pdb.portid, 0x010300u);
	// A scan that is no longer current gives up at once.
	fcp.isp_loopstate = LOOP_PDB_RCVD;
	KT_EXPECT_EQ(isp_login_device(&isp, 0, 0x010300, &pdb, &h), -1);
}

KTEST(isp_fc_fabric, a_24xx_login_entry_and_the_reasons_it_comes_back_with)
{
	static const struct {
		uint16_t status;
		uint32_t reason, detail;
		int want;
	} cases[] = {
	    {PLOGX_IOCBERR_NONE, 0, 0, 0},
	    {PLOGX_IOCBERR_ERROR, 0x1a, 0x12, MBOX_PORT_ID_USED | 0x12 << 16},
	    {PLOGX_IOCBERR_ERROR, 0x1b, 0x010300, MBOX_LOOP_ID_USED},
	    {PLOGX_IOCBERR_ERROR, 0x08, 3, MBOX_NOT_LOGGED_IN},
	    {PLOGX_IOCBERR_ERROR, 0x01, 0, -1},
	    {0x02, 0, 0, -1},
	};
	for (const auto &c : cases) {
		fresh_fc();
		isp.isp_type = ISP_HA_FC_2400;
		isp.isp_nchan = 1;
		chip.plogx_status = c.status;
		chip.plogx_reason = c.reason;
		chip.plogx_detail = c.detail;
		KT_EXPECT_EQ(isp_plogx(&isp, 0, 0x21, 0x010300, PLOGX_FLG_CMD_PLOGI), c.want);
		const isp_plogx_t &e = chip.plogx_seen;
		KT_EXPECT_EQ(e.plogx_header.rqs_entry_type, RQSTYPE_LOGIN);
		KT_EXPECT_EQ(e.plogx_handle, 0xffffffffu);
		KT_EXPECT_EQ(e.plogx_nphdl, 0x21);
		KT_EXPECT_EQ(e.plogx_portlo, 0x0300);
		KT_EXPECT_EQ(e.plogx_rspsz_porthi, 0x01);
		KT_EXPECT_EQ(e.plogx_flags, PLOGX_FLG_CMD_PLOGI);
	}
	KT_EXPECT_EQ(chip.bad_address, 0);
}

KTEST(isp_fc_link, the_data_rate_gives_the_link_speed)
{
	static const struct {
		uint16_t code;
		uint8_t gbps;
	} cases[] = {{0, 1}, {1, 2}, {2, 1}, {3, 4}, {4, 8}, {9, 1}};
	for (const auto &c : cases) {
		fresh_fc();
		isp.isp_type = ISP_HA_FC_2312;
		chip.data_rate = c.code;
		KT_ASSERT_EQ(isp_fclink_test(&isp, 0, 0), 0);
		KT_EXPECT_EQ(fcp.isp_gbspeed, c.gbps);
	}
}

// The 24xx control block's fields at the offsets its firmware reads.
KTEST(isp_fc_records, a_24xx_control_block_puts_each_field_at_its_offset)
{
	isp_icb_2400_t icb;
	memset(&icb, 0, sizeof(icb));
	icb.icb_version = 1;
	icb.icb_maxfrmlen = 2048;
	icb.icb_execthrottle = 16;
	icb.icb_xchgcnt = 0x0203;
	icb.icb_hardaddr = 0x0405;
	name_bytes(0x2100000000000024ull, icb.icb_portname);
	name_bytes(0x2000000000000024ull, icb.icb_nodename);
	icb.icb_rspnsin = 0x0607;
	icb.icb_rqstout = 0x0809;
	icb.icb_retry_count = 3;
	icb.icb_rsltqlen = 64;
	icb.icb_rqstqlen = 256;
	icb.icb_rqstaddr[0] = 0x5678;
	icb.icb_rqstaddr[1] = 0x1234;
	icb.icb_respaddr[0] = 0xdef0;
	icb.icb_priaddr[3] = 0x0a0b;
	icb.icb_atioqlen = 0x0c0d;
	icb.icb_atioqaddr[0] = 0x0e0f;
	icb.icb_logintime = 30;
	icb.icb_fwoptions1 = 0x11223344;
	icb.icb_fwoptions2 = 0x55667788;
	icb.icb_fwoptions3 = 0x99aabbcc;
	uint8_t b[128];
	memset(b, 0xee, sizeof(b));
	isp_put_icb_2400(&icb, (isp_icb_2400_t *)b);
	auto w16 = [&](int o) { return (uint16_t)(b[o] | b[o + 1] << 8); };
	auto w32 = [&](int o) { return (uint32_t)w16(o) | (uint32_t)w16(o + 2) << 16; };
	const uint8_t port[8] = {0x21, 0, 0, 0, 0, 0, 0, 0x24};
	const uint8_t node[8] = {0x20, 0, 0, 0, 0, 0, 0, 0x24};
	KT_EXPECT_EQ(w16(0), 1);
	KT_EXPECT_EQ(w16(4), 2048);
	KT_EXPECT_EQ(w16(6), 16);
	KT_EXPECT_EQ(w16(8), 0x0203);
	KT_EXPECT_EQ(w16(10), 0x0405);
	KT_EXPECT_EQ(memcmp(b + 12, port, 8), 0);
	KT_EXPECT_EQ(memcmp(b + 20, node, 8), 0);
	KT_EXPECT_EQ(w16(28), 0x0607);
	KT_EXPECT_EQ(w16(30), 0x0809);
	KT_EXPECT_EQ(w16(32), 3);
	KT_EXPECT_EQ(w16(36), 64);
	KT_EXPECT_EQ(w16(38), 256);
	KT_EXPECT_EQ(w32(44), 0x12345678u);
	KT_EXPECT_EQ(w16(52), 0xdef0);
	KT_EXPECT_EQ(w16(66), 0x0a0b);
	KT_EXPECT_EQ(w16(78), 0x0c0d);
	KT_EXPECT_EQ(w16(80), 0x0e0f);
	KT_EXPECT_EQ(w16(90), 30);
	KT_EXPECT_EQ(w32(92), 0x11223344u);
	KT_EXPECT_EQ(w32(96), 0x55667788u);
	KT_EXPECT_EQ(w32(100), 0x99aabbccu);
	for (int o = 104; o < 128; o++)
		KT_EXPECT_EQ(b[o], 0);
}

KTEST(isp_fc_records, a_24xx_port_database_names_its_login_state)
{
	static const struct {
		uint8_t curstate;
		int want;
	} cases[] = {{3, MBOX_NOT_LOGGED_IN}, {4, 0}, {6, 0}, {7, MBOX_NOT_LOGGED_IN}};
	for (const auto &c : cases) {
		fresh_fc();
		isp.isp_type = ISP_HA_FC_2400;
		chip.ports[0] = {1,
		                 0x21,
		                 0,
		                 SVC3_TGT_ROLE | SVC3_INI_ROLE,
		                 0x2000000000000011ull,
		                 0x2100000000000011ull,
		                 1,
		                 1,
		                 0x010300};
		chip.curstate = c.curstate;
		struct isp_pdb_t pdb;
		KT_EXPECT_EQ(isp_getpdb(&isp, 0, 0x21, &pdb), c.want);
		KT_EXPECT_EQ(pdb.portid, 0x010300u);
		KT_EXPECT_EQ(pdb.handle, 0x21);
		KT_EXPECT_EQ(pdb.portname, 0x2100000000000011ull);
		KT_EXPECT_EQ(pdb.prli_word3, SVC3_TGT_ROLE | SVC3_INI_ROLE);
	}
}

namespace {

uint16_t
icb16(int off)
{
	return (uint16_t)(chip.icb[off] | chip.icb[off + 1] << 8);
}

uint64_t
icb_name(int off)
{
	uint64_t w = 0;
	for (int i = 0; i < 8; i++)
		w = w << 8 | chip.icb[off + i];
	return w;
}

} // namespace

// With virtual ports the 24xx is started by INIT FIRMWARE MULTI ID, each
// channel past the first in an entry after the control block: channel 1 an
// initiator only (target disabled), channel 2 a target only.
KTEST(isp_fc_init, a_24xx_with_three_channels_describes_two_virtual_ports)
{
	static struct fcparam chans[3];
	fresh_fc();
	memset(scratch, 0, sizeof(scratch));
	isp.isp_type = ISP_HA_FC_2400;
	isp.isp_state = ISP_RESETSTATE;
	isp.isp_fc_framesize = 2048;
	isp.isp_fc_execthrottle = 16;
	fcp.isp_maxalloc = 256;
	fcp.isp_wwnn = 0x2000000000000011ull;
	fcp.isp_wwpn = 0x2100000000000011ull;
	chans[0] = chans[1] = chans[2] = fcp;
	chans[1].isp_wwpn = 0x2101000000000011ull;
	chans[1].isp_wwnn = 0x2001000000000011ull;
	chans[2].role = ISP_ROLE_TARGET;
	chans[2].isp_wwpn = 0x2102000000000011ull;
	isp.isp_fcparam = chans;
	isp.isp_nchan = 3;
	isp_init(&isp);
	isp.isp_fcparam = &fcp;
	isp.isp_nchan = 1;
	KT_ASSERT_EQ(chip.inits, 1);
	KT_EXPECT_EQ(chip.init_op, 0x48);
	KT_EXPECT_EQ((int)isp.isp_state, (int)ISP_INITSTATE);
	static const uint8_t want[44] = {
	    2, 0, 0, 0,
	    0, 0, 0x38, 0, 0x21, 0x01, 0, 0, 0, 0, 0, 0x11, 0x20, 0x01, 0, 0, 0, 0, 0, 0x11,
	    0, 0, 0x08, 0, 0x21, 0x02, 0, 0, 0, 0, 0, 0x11, 0x20, 0, 0, 0, 0, 0, 0, 0x11,
	};
	for (int i = 0; i < 44; i++)
		KT_EXPECT_EQ(chip.vp[i], want[i]);
	// One channel keeps the plain command.
	fresh_fc();
	isp.isp_type = ISP_HA_FC_2400;
	isp.isp_state = ISP_RESETSTATE;
	isp.isp_fc_framesize = 2048;
	fcp.isp_maxalloc = 256;
	fcp.isp_wwpn = 0x2100000000000011ull;
	isp_init(&isp);
	KT_EXPECT_EQ(chip.init_op, 0x60);
}

// The control block's bytes at the offsets the firmware reads them from.
KTEST(isp_fc_init, the_control_block_carries_options_sizes_names_and_queues)
{
	static const struct {
		uint8_t type;
		uint16_t fw_major;	// firmware major.minor.micro = fw_major.1.0
		uint32_t confopts;
		uint16_t framesize;
		uint64_t wwnn, wwpn;
		uint16_t fwopt, xfwopt, zfwopt, frmlen, hardaddr;
		int setopts;
	} cases[] = {
	    // A node name of the port's own form is left out.
	    {ISP_HA_FC_2200, 2, 0, 2048, 0x2000000000000011ull, 0x2100000000000011ull,
	     ICBOPT_EXTENDED | ICBOPT_PDBCHANGE_AE, ICBXOPT_LOOP_2_PTP, 0, 2048, 4, 0},
	    // Node names of any other form go with the port name.
	    {ISP_HA_FC_2200, 2, 0, 2048, 0x3000000000000011ull, 0x2100000000000011ull,
	     ICBOPT_EXTENDED | ICBOPT_PDBCHANGE_AE | ICBOPT_BOTH_WWNS, ICBXOPT_LOOP_2_PTP, 0, 2048, 4,
	     0},
	    {ISP_HA_FC_2200, 2, 0, 2048, 0x5000000000000011ull, 0x2100000000000011ull,
	     ICBOPT_EXTENDED | ICBOPT_PDBCHANGE_AE | ICBOPT_BOTH_WWNS, ICBXOPT_LOOP_2_PTP, 0, 2048, 4,
	     0},
	    // Both names; point-to-point preferred; a bad frame length is replaced.
	    {ISP_HA_FC_2200, 2, 1 << 2, 2113, 0x1000000000000011ull, 0x2100000000000011ull,
	     ICBOPT_EXTENDED | ICBOPT_PDBCHANGE_AE | ICBOPT_BOTH_WWNS, ICBXOPT_PTP_2_LOOP, 0, 1024, 4,
	     0},
	    // A 2312: 2 Gb/s asked, a hard address, SET FIRMWARE OPTIONS first.
	    {ISP_HA_FC_2312, 3, 0x20 | ISP_CFG_OWNLOOPID, 1024, 0, 0x2100000000000012ull,
	     ICBOPT_EXTENDED | ICBOPT_PDBCHANGE_AE | ICBOPT_HARD_ADDRESS, ICBXOPT_LOOP_2_PTP,
	     ICBZOPT_RATE_TWOGB, 1024, 4, 0x13},
	    // The firmware of a 2100 before 1.17.1 logs in fully.
	    {ISP_HA_FC_2100, 1, 3 << 2, 1024, 0, 0x2100000000000013ull,
	     ICBOPT_PDBCHANGE_AE | ICBOPT_FULL_LOGIN, 0, 0, 1024, 4, 0},
	};
	for (const auto &c : cases) {
		fresh_fc();
		isp.isp_type = c.type;
		isp.isp_state = ISP_RESETSTATE;
		isp.isp_fwrev[0] = c.fw_major;
		isp.isp_fwrev[1] = 1;
		isp.isp_confopts = c.confopts;
		isp.isp_fc_framesize = c.framesize;
		isp.isp_fc_execthrottle = 16;
		isp.isp_rquest_dma = 0x12345678;
		isp.isp_result_dma = 0x0abcdef0;
		isp.isp_reqidx = 7;
		fcp.isp_maxalloc = 256;
		fcp.isp_retry_count = 3;
		fcp.isp_retry_delay = 2;
		fcp.isp_hardloopid = 4;
		fcp.isp_wwnn = c.wwnn;
		fcp.isp_wwpn = c.wwpn;
		isp_init(&isp);
		KT_ASSERT_EQ(chip.inits, 1);
		KT_EXPECT_EQ(chip.bad_address, 0);
		KT_EXPECT_EQ((int)isp.isp_state, (int)ISP_INITSTATE);
		KT_EXPECT_EQ(isp.isp_reqidx, 0);
		KT_EXPECT_EQ(chip.fwopts_set, c.setopts);
		KT_EXPECT_EQ(chip.icb[0], 1);
		KT_EXPECT_EQ(icb16(2), c.fwopt);
		KT_EXPECT_EQ(icb16(4), c.frmlen);
		KT_EXPECT_EQ(icb16(6), 256);
		KT_EXPECT_EQ(icb16(8), 16);
		KT_EXPECT_EQ(chip.icb[10], 3);
		KT_EXPECT_EQ(chip.icb[11], 2);
		KT_EXPECT_EQ(icb_name(12), c.wwpn);
		KT_EXPECT_EQ(icb16(20), c.hardaddr);
		KT_EXPECT_EQ(chip.icb[23], 30);
		KT_EXPECT_EQ(icb_name(24), (c.fwopt & ICBOPT_BOTH_WWNS) ? c.wwnn : 0);
		KT_EXPECT_EQ(icb16(36), 256);
		KT_EXPECT_EQ(icb16(38), 64);
		KT_EXPECT_EQ(icb16(40), 0x5678);
		KT_EXPECT_EQ(icb16(42), 0x1234);
		KT_EXPECT_EQ(icb16(44), 0);
		KT_EXPECT_EQ(icb16(48), 0xdef0);
		KT_EXPECT_EQ(icb16(50), 0x0abc);
		KT_EXPECT_EQ(icb16(60), 180);
		KT_EXPECT_EQ(icb16(64), c.xfwopt);
		KT_EXPECT_EQ(icb16(68), c.zfwopt);
	}
}

KTEST(isp_fc_init, without_a_port_name_the_firmware_is_not_started)
{
	fresh_fc();
	isp.isp_state = ISP_RESETSTATE;
	isp.isp_fc_framesize = 1024;
	isp.isp_fc_execthrottle = 16;
	fcp.isp_maxalloc = 256;
	isp_init(&isp);
	KT_EXPECT_EQ(chip.inits, 0);
	KT_EXPECT_EQ((int)isp.isp_state, (int)ISP_RESETSTATE);
	// A channel with no role needs no firmware set-up at all.
	fcp.role = ISP_ROLE_NONE;
	isp_init(&isp);
	KT_EXPECT_EQ(chip.inits, 0);
	KT_EXPECT_EQ((int)isp.isp_state, (int)ISP_INITSTATE);
}

namespace {

// A scan of the loop with the first disk gone: its entry a zombie that
// still holds target 0, counting down from the gone-device time.
void
first_disk_gone(int wait, struct fcportdb_t **out)
{
	*out = nullptr;
	fresh_fc();
	isp.gone_device_wait = wait;
	callout_init(&isp.isp_gdt_ch, 0);
	isp_fc_async(&isp, 0x8011);
	isp_fc_async(&isp, 0x8014);
	KT_ASSERT_EQ(isp_fc_runstate(&isp, 0, 0), 0);
	chip.ports[0].present = 0;
	isp_fc_async(&isp, 0x8014);
	KT_ASSERT_EQ(isp_fc_runstate(&isp, 0, 0), 0);
	struct fcportdb_t *d1 = entry_of(0x2100000000000001ull);
	KT_ASSERT(d1 != nullptr);
	KT_ASSERT_EQ(d1->state, FC_PORTDB_STATE_ZOMBIE);
	KT_ASSERT_EQ(d1->dev_map_idx, 1);
	*out = d1;
}

} // namespace

KTEST(isp_fc_timers, a_target_gone_past_the_gone_device_time_loses_its_number)
{
	struct fcportdb_t *d1;
	first_disk_gone(3, &d1);
	KT_ASSERT(d1 != nullptr);
	const int idx = (int)(d1 - fcp.portdb);
	KT_EXPECT_EQ(isp.gdt_running, 1);
	isp_gdt(&isp);
	isp_gdt(&isp);
	KT_EXPECT_EQ(d1->dev_map_idx, 1);
	KT_EXPECT_EQ(fcp.isp_dev_map[0], (uint16_t)(idx + 1));
	KT_EXPECT_EQ(isp.gdt_running, 1);
	isp_gdt(&isp);
	KT_EXPECT_EQ(fcp.portdb[idx].state, FC_PORTDB_STATE_NIL);
	KT_EXPECT_EQ(fcp.portdb[idx].dev_map_idx, 0);
	KT_EXPECT_EQ(fcp.isp_dev_map[0], 0);
	KT_EXPECT_EQ(isp.gdt_running, 0);
	// The second disk was never gone and keeps target 1.
	struct fcportdb_t *d2 = entry_of(0x2100000000000002ull);
	KT_ASSERT(d2 != nullptr);
	KT_EXPECT_EQ(d2->dev_map_idx, 2);
	// Come back now, it is a new arrival: the first free number, 0.
	chip.ports[0].present = 1;
	isp_fc_async(&isp, 0x8014);
	KT_ASSERT_EQ(isp_fc_runstate(&isp, 0, 0), 0);
	d1 = entry_of(0x2100000000000001ull);
	KT_ASSERT(d1 != nullptr);
	KT_EXPECT_EQ(d1->state, FC_PORTDB_STATE_VALID);
	KT_EXPECT_EQ(d1->dev_map_idx, 1);
}

KTEST(isp_fc_timers, a_target_back_in_time_keeps_its_number_and_can_leave_again)
{
	struct fcportdb_t *d1;
	first_disk_gone(3, &d1);
	KT_ASSERT(d1 != nullptr);
	isp_gdt(&isp);
	chip.ports[0].present = 1;
	isp_fc_async(&isp, 0x8014);
	KT_ASSERT_EQ(isp_fc_runstate(&isp, 0, 0), 0);
	KT_EXPECT_EQ(d1->state, FC_PORTDB_STATE_VALID);
	// The countdown left behind touches nothing.
	isp_gdt(&isp);
	isp_gdt(&isp);
	isp_gdt(&isp);
	KT_EXPECT_EQ(d1->state, FC_PORTDB_STATE_VALID);
	KT_EXPECT_EQ(d1->dev_map_idx, 1);
	KT_EXPECT_EQ(isp.gdt_running, 0);
	// Gone a second time, it counts down again from the start.
	chip.ports[0].present = 0;
	isp_fc_async(&isp, 0x8014);
	KT_ASSERT_EQ(isp_fc_runstate(&isp, 0, 0), 0);
	KT_EXPECT_EQ(d1->state, FC_PORTDB_STATE_ZOMBIE);
	KT_EXPECT_EQ(d1->gone_timer, 3);
	KT_EXPECT_EQ(isp.gdt_running, 1);
}

KTEST(isp_fc_timers, with_no_gone_device_time_a_zombie_keeps_its_number)
{
	struct fcportdb_t *d1;
	first_disk_gone(0, &d1);
	KT_ASSERT(d1 != nullptr);
	KT_EXPECT_EQ(isp.gdt_running, 0);
	isp_gdt(&isp);
	KT_EXPECT_EQ(d1->state, FC_PORTDB_STATE_ZOMBIE);
	KT_EXPECT_EQ(d1->dev_map_idx, 1);
}

KTEST(isp_fc_worker, the_sleep_between_checks_grows_with_the_down_time)
{
	fresh_fc();
	isp.loop_down_wait = 300;
	struct {
		int seen, down, sleep;
	} cases[] = {
		{1, 0, 1},   {1, 9, 1},    {1, 10, 5},   {1, 29, 5},  {1, 30, 10}, {1, 40, 10},
		{1, 59, 10}, {1, 60, 20},  {1, 119, 20}, {1, 120, 30}, {1, 299, 30},
		{1, 300, 0}, {1, 301, 0},
		// Before the loop was ever seen the quick-boot time is the limit.
		{0, 14, 5},  {0, 15, 0},
	};
	for (const auto &c : cases) {
		fcp.loop_seen_once = (uint8_t)c.seen;
		KT_EXPECT_EQ(isp_fc_worker_sleep(&isp, c.down), c.sleep);
	}
}

namespace {

struct isp_hdl fc_xflist[4];
struct scsipi_channel fc_chan;
struct scsipi_periph fc_periph;
struct scsipi_xfer fc_xs[2];

// Two commands the chip holds for channel 0.
void
two_active()
{
	memset(fc_xflist, 0, sizeof(fc_xflist));
	memset(&fc_chan, 0, sizeof(fc_chan));
	memset(&fc_periph, 0, sizeof(fc_periph));
	memset(fc_xs, 0, sizeof(fc_xs));
	isp.isp_maxcmds = 4;
	isp.isp_xflist = fc_xflist;
	isp_init_handles(&isp);
	fc_periph.periph_bus = &fc_chan;
	for (auto &xs : fc_xs) {
		uint32_t h;
		xs.xs_owner = &fc_periph;
		KT_ASSERT_EQ(isp_allocate_xs(&isp, &xs, &h), 0);
	}
}

} // namespace

KTEST(isp_fc_events, a_lip_ends_the_active_commands_of_a_loop_but_not_of_a_fabric)
{
	struct {
		int topo, result;
	} cases[] = {
		{TOPO_NL_PORT, XS_R_BUS_RESET},
		{TOPO_FL_PORT, XS_R_BUS_RESET},
		{TOPO_F_PORT, XS_R_OK},
		{TOPO_N_PORT, XS_R_OK},
	};
	for (const auto &c : cases) {
		fresh_fc();
		two_active();
		fcp.isp_topo = (uint8_t)c.topo;
		fcp.isp_fwstate = FW_READY;
		fcp.isp_loopstate = LOOP_READY;
		KT_EXPECT_EQ(isp_fc_async(&isp, 0x8010), ISP_ASYNC_DONE);
		KT_EXPECT_EQ(fcp.isp_loopstate, LOOP_LIP_RCVD);
		KT_EXPECT_EQ(fcp.isp_fwstate, FW_CONFIG_WAIT);
		for (const auto &xs : fc_xs)
			KT_EXPECT_EQ((int)xs.xs_result, c.result);
	}
}

KTEST(isp_fc_events, link_events_leave_a_channel_without_a_role_alone)
{
	const uint16_t codes[] = {0x8010, 0x8011, 0x8012, 0x8013, 0x8014, 0x8015};
	for (uint16_t code : codes) {
		fresh_fc();
		two_active();
		fcp.role = ISP_ROLE_NONE;
		fcp.isp_fwstate = FW_READY;
		fcp.isp_loopstate = LOOP_READY;
		KT_EXPECT_EQ(isp_fc_async(&isp, code), ISP_ASYNC_DONE);
		KT_EXPECT_EQ(fcp.isp_loopstate, LOOP_READY);
		KT_EXPECT_EQ(fcp.isp_fwstate, FW_READY);
		KT_EXPECT_EQ(fcp.sendmarker, 0);
		KT_EXPECT_EQ((int)fc_xs[0].xs_result, (int)XS_R_OK);
		KT_EXPECT_EQ(isp.blocked, 0);
	}
}

KTEST(isp_fc_events, a_connection_mode_change_restarts_the_link_and_a_fatal_one_kills_the_chip)
{
	fresh_fc();
	fcp.isp_fwstate = FW_READY;
	fcp.isp_loopstate = LOOP_READY;
	chip.mbox[1] = 2; // loop to point-to-point
	KT_EXPECT_EQ(isp_fc_async(&isp, 0x8036), ISP_ASYNC_DONE);
	KT_EXPECT_EQ(fcp.isp_loopstate, LOOP_LIP_RCVD);
	KT_EXPECT_EQ(fcp.isp_fwstate, FW_CONFIG_WAIT);
	KT_EXPECT_EQ(fcp.sendmarker, 1);
	KT_EXPECT_EQ(isp.isp_dead, 0);
	// Only the 2100 and 2200 report it.
	fresh_fc();
	isp.isp_type = ISP_HA_FC_2312;
	fcp.isp_loopstate = LOOP_READY;
	KT_EXPECT_EQ(isp_fc_async(&isp, 0x8036), ISP_ASYNC_DONE);
	KT_EXPECT_EQ(fcp.isp_loopstate, LOOP_READY);
	// A fatal connection error: the chip is dead and the interrupt ends.
	fresh_fc();
	chip.mbox[1] = 4;
	KT_EXPECT_EQ(isp_fc_async(&isp, 0x8036), ISP_ASYNC_STOP);
	KT_EXPECT_EQ(isp.isp_dead, 1);
}

namespace {

struct scsipi_channel ioc_chan;

// The requests reach the adapter through its bus's channel.
int
ioc(unsigned long cmd, void *arg)
{
	dev.dv_private = &isp;
	isp.isp_osinfo_adapter.hba_dev = &dev;
	ioc_chan.chn_hba = &isp.isp_osinfo_adapter;
	return ispioctl(&ioc_chan, cmd, arg, 0, nullptr);
}

} // namespace

KTEST(isp_ioctl, set_role_refuses_channels_past_the_count_and_stray_bits)
{
	fresh_fc();
	struct {
		int in, error, out, role;
	} cases[] = {
		{0x104, ENXIO, 0x104, ISP_ROLE_INITIATOR},
		{-1, ENXIO, -1, ISP_ROLE_INITIATOR},
		{0x07, EINVAL, 0x07, ISP_ROLE_INITIATOR},
		{0x01, 0, ISP_ROLE_INITIATOR, ISP_ROLE_TARGET}, // the old role comes back
		{0x03, 0, ISP_ROLE_TARGET, (ISP_ROLE_TARGET | ISP_ROLE_INITIATOR)},
	};
	for (const auto &c : cases) {
		int v = c.in;
		KT_EXPECT_EQ(ioc(ISP_IOC_SET_ROLE, &v), c.error);
		KT_EXPECT_EQ(v, c.out);
		KT_EXPECT_EQ((int)fcp.role, c.role);
	}
	int v = 0;
	KT_EXPECT_EQ(ioc(ISP_IOC_GET_ROLE, &v), 0);
	KT_EXPECT_EQ(v, (int)(ISP_ROLE_TARGET | ISP_ROLE_INITIATOR));
	v = 1;
	KT_EXPECT_EQ(ioc(ISP_IOC_GET_ROLE, &v), ENXIO);
	KT_EXPECT_EQ(ioc(0x20001199, &v), ENOTTY);
}

// On a chip of two channels each channel's role is its own: the channel
// is in bits 8 and up, the old role comes back, the other channel's stays.
KTEST(isp_ioctl, each_channel_of_two_has_its_own_role)
{
	fresh_fc();
	static struct fcparam two[2];
	memset(two, 0, sizeof(two));
	two[0].role = ISP_ROLE_INITIATOR;
	two[1].role = ISP_ROLE_TARGET;
	isp.isp_nchan = 2;
	isp.isp_fcparam = two;
	static const struct {
		int in, error, out;
		uint8_t role0, role1;
	} cases[] = {
		{0x103, 0, ISP_ROLE_TARGET, ISP_ROLE_INITIATOR, ISP_ROLE_TARGET | ISP_ROLE_INITIATOR},
		{0x100, 0, ISP_ROLE_TARGET | ISP_ROLE_INITIATOR, ISP_ROLE_INITIATOR, ISP_ROLE_NONE},
		{0x001, 0, ISP_ROLE_INITIATOR, ISP_ROLE_TARGET, ISP_ROLE_NONE},
		{0x201, ENXIO, 0x201, ISP_ROLE_TARGET, ISP_ROLE_NONE},
		{0x1ff, EINVAL, 0x1ff, ISP_ROLE_TARGET, ISP_ROLE_NONE},
	};
	for (const auto &c : cases) {
		int v = c.in;
		KT_EXPECT_EQ(ioc(ISP_IOC_SET_ROLE, &v), c.error);
		KT_EXPECT_EQ(v, c.out);
		KT_EXPECT_EQ(two[0].role, c.role0);
		KT_EXPECT_EQ(two[1].role, c.role1);
	}
	for (int ch = 0; ch < 3; ch++) {
		int v = ch;
		KT_EXPECT_EQ(ioc(ISP_IOC_GET_ROLE, &v), (ch < 2 ? 0 : ENXIO));
		KT_EXPECT_EQ(v, (ch == 0 ? ISP_ROLE_TARGET : ch == 1 ? ISP_ROLE_NONE : 2));
	}
	isp.isp_fcparam = &fcp;
}

KTEST(isp_ioctl, device_info_answers_for_a_valid_entry_only)
{
	fresh_fc();
	isp_fc_async(&isp, 0x8011);
	isp_fc_async(&isp, 0x8014);
	KT_ASSERT_EQ(isp_fc_runstate(&isp, 0, 0), 0);
	struct fcportdb_t *d2 = entry_of(0x2100000000000002ull);
	KT_ASSERT(d2 != nullptr);
	const uint32_t idx = (uint32_t)(d2 - fcp.portdb);
	alignas(8) uint8_t rec[24];
	memset(rec, 0, sizeof(rec));
	memcpy(rec, &idx, 4);
	KT_ASSERT_EQ(ioc(ISP_IOC_DEVICE_INFO, rec), 0);
	uint32_t w;
	uint64_t q;
	memcpy(&w, rec, 4);
	KT_EXPECT_EQ(w, 2u); // the loop id
	memcpy(&w, rec + 4, 4);
	KT_EXPECT_EQ(w & 0x3f, 0u);
	KT_EXPECT_EQ((w >> 6) & 3, (uint32_t)ISP_ROLE_TARGET);
	KT_EXPECT_EQ(w >> 8, 0xe4u);
	memcpy(&q, rec + 8, 8);
	KT_EXPECT_EQ(q, 0x2000000000000002ull);
	memcpy(&q, rec + 16, 8);
	KT_EXPECT_EQ(q, 0x2100000000000002ull);
	// Probational after a database change, out of range, on no channel.
	isp_fc_async(&isp, 0x8014);
	struct isp_fc_device d;
	memset(&d, 0, sizeof(d));
	d.loopid = idx;
	KT_EXPECT_EQ(ioc(ISP_IOC_DEVICE_INFO, &d), ENODEV);
	d.loopid = 512;
	KT_EXPECT_EQ(ioc(ISP_IOC_DEVICE_INFO, &d), EINVAL);
	d.loopid = idx;
	d.chan = 1;
	KT_EXPECT_EQ(ioc(ISP_IOC_DEVICE_INFO, &d), ENXIO);
}

KTEST(isp_ioctl, adapter_info_and_statistics_fill_their_records)
{
	fresh_fc();
	isp.isp_fwrev[0] = 2;
	isp.isp_fwrev[1] = 1;
	isp.isp_fwrev[2] = 26;
	fcp.isp_gbspeed = 2;
	fcp.isp_topo = TOPO_FL_PORT;
	fcp.isp_loopid = 0x7d;
	fcp.isp_wwnn_nvram = 0x2000000000000aaaull;
	fcp.isp_wwpn_nvram = 0x2100000000000aaaull;
	fcp.isp_wwnn = 0x2000000000000bbbull;
	fcp.isp_wwpn = 0x2100000000000bbbull;
	alignas(8) uint8_t a[44];
	memset(a, 0xff, sizeof(a));
	a[2] = 0;
	KT_ASSERT_EQ(ioc(ISP_IOC_ADAPTER_INFO, a), 0);
	KT_EXPECT_EQ(a[0], 0);
	KT_EXPECT_EQ(a[1], 2 | (TOPO_FL_PORT + 1) << 5);
	KT_EXPECT_EQ(a[4] | a[5] << 8, 0x7d);
	KT_EXPECT_EQ(a[6], 2);
	KT_EXPECT_EQ(a[7], 1);
	KT_EXPECT_EQ(a[8], 26);
	KT_EXPECT_EQ(a[9], 1);
	KT_EXPECT_EQ(a[10] | a[11] << 8, 1);
	const uint64_t names[4] = {fcp.isp_wwnn_nvram, fcp.isp_wwpn_nvram, fcp.isp_wwnn, fcp.isp_wwpn};
	for (int i = 0; i < 4; i++) {
		uint64_t q;
		memcpy(&q, a + 12 + 8 * i, 8);
		KT_EXPECT_EQ(q, names[i]);
	}
	a[2] = 1;
	KT_EXPECT_EQ(ioc(ISP_IOC_ADAPTER_INFO, a), ENXIO);

	isp.isp_revision = 5;
	isp.isp_intcnt = 11;
	isp.isp_intbogus = 12;
	isp.isp_intmboxc = 13;
	isp.isp_intoasync = 14;
	isp.isp_rsltccmplt = 15;
	isp.isp_fphccmplt = 16;
	isp.isp_rscchiwater = 17;
	isp.isp_fpcchiwater = 18;
	alignas(8) uint8_t st[136];
	memset(st, 0xff, sizeof(st));
	KT_ASSERT_EQ(ioc(ISP_IOC_GET_STATS, st), 0);
	KT_EXPECT_EQ(st[0], 0);
	KT_EXPECT_EQ(st[1], ISP_HA_FC_2200);
	KT_EXPECT_EQ(st[2], 5);
	for (int i = 0; i < 16; i++) {
		uint64_t q;
		memcpy(&q, st + 8 + 8 * i, 8);
		KT_EXPECT_EQ(q, i < 8 ? (uint64_t)(11 + i) : 0u);
	}
	KT_ASSERT_EQ(ioc(ISP_IOC_CLEAR_STATS, nullptr), 0);
	KT_EXPECT_EQ(isp.isp_intcnt + isp.isp_intbogus + isp.isp_intmboxc + isp.isp_intoasync +
	                 isp.isp_rsltccmplt + isp.isp_fphccmplt,
	             0u);
	KT_EXPECT_EQ(isp.isp_rscchiwater + isp.isp_fpcchiwater, 0);
}

KTEST(isp_ioctl, task_management_sends_its_command_to_the_loop_id)
{
	struct {
		uint32_t action;
		int error;
		uint16_t op, m2;
		int marker;
	} cases[] = {
		{IPT_CLEAR_ACA, 0, 0x65, 3, 0},      {IPT_TARGET_RESET, 0, 0x66, 0, 1},
		{IPT_LUN_RESET, 0, 0x7e, 3, 1},      {IPT_CLEAR_TASK_SET, 0, 0x67, 3, 1},
		{IPT_ABORT_TASK_SET, 0, 0x68, 3, 1}, {5, EINVAL, 0, 0, 0},
	};
	for (const auto &c : cases) {
		fresh_fc();
		alignas(4) uint8_t rec[12] = {0x42, 0, 0, 0, 3, 0, 0, 0};
		memcpy(rec + 8, &c.action, 4);
		KT_EXPECT_EQ(ioc(ISP_IOC_TASK_MGMT, rec), c.error);
		KT_EXPECT_EQ(chip.last[0], c.op);
		KT_EXPECT_EQ(chip.last[1], c.op != 0 ? 0x4200 : 0);
		KT_EXPECT_EQ(chip.last[2], c.m2);
		KT_EXPECT_EQ((int)fcp.sendmarker, c.marker);
	}
	fresh_fc();
	alignas(4) uint8_t rec[12] = {0x42, 0, 0, 0, 3, 0, 1, 0, 1, 0, 0, 0};
	KT_EXPECT_EQ(ioc(ISP_IOC_TASK_MGMT, rec), ENXIO);
	int c = 0;
	KT_EXPECT_EQ(ioc(ISP_IOC_SEND_LIP, &c), 0);
	KT_EXPECT_EQ(chip.last[0], 0x62);
	c = 1;
	KT_EXPECT_EQ(ioc(ISP_IOC_SEND_LIP, &c), ENXIO);
}

KTEST(isp_fc_events, a_reset_request_on_a_dead_chip_leaves_it_stopped_with_an_empty_database)
{
	fresh_fc();
	isp_fc_async(&isp, 0x8011);
	isp_fc_async(&isp, 0x8014);
	KT_ASSERT_EQ(isp_fc_runstate(&isp, 0, 0), 0);
	KT_ASSERT(entry_of(0x2100000000000001ull) != nullptr);
	fcp.portdb[9].target_mode = 1; // even target-mode entries go
	fcp.portdb[9].handle = 9;
	isp.isp_dead = 1;
	KT_EXPECT_EQ(ioc(ISP_IOC_RESET, nullptr), 0);
	KT_EXPECT_NE((int)isp.isp_state, (int)ISP_RUNSTATE);
	for (const auto &lp : fcp.portdb) {
		KT_EXPECT_EQ(lp.state, FC_PORTDB_STATE_NIL);
		KT_EXPECT_EQ(lp.handle, 0);
	}
	for (uint16_t slot : fcp.isp_dev_map)
		KT_EXPECT_EQ(slot, 0);
}

KTEST(isp_control, a_device_reset_names_the_target_and_marks_the_channel)
{
	fresh_fc();
	KT_ASSERT_EQ(isp_control(&isp, ISPCTL_RESET_DEV, 0, 5), 0);
	KT_EXPECT_EQ(chip.last[0], 0x17);
	KT_EXPECT_EQ(chip.last[1], 5 << 8);
	KT_EXPECT_EQ(chip.last[2], 3);
	KT_EXPECT_EQ(fcp.sendmarker, 1u);
	// Not for this chip kind, or no such operation.
	KT_EXPECT_EQ(isp_control(&isp, ISPCTL_UPDATE_PARAMS, 0), -1);
	KT_EXPECT_EQ(isp_control(&isp, 13), -1);
	KT_EXPECT_EQ(isp_control(&isp, ISPCTL_GET_NAMES, 0, 1, (uint64_t *)nullptr,
	    (uint64_t *)nullptr), -1);
	uint64_t node = 0, port = 0;
	fcp.isp_fwstate = FW_READY;
	KT_ASSERT_EQ(isp_control(&isp, ISPCTL_GET_NAMES, 0, 2, &node, &port), 0);
	KT_EXPECT_EQ(node, 0x2000000000000002ull);
	KT_EXPECT_EQ(port, 0x2100000000000002ull);
	KT_EXPECT_EQ(isp_control(&isp, ISPCTL_GET_NAMES, 0, 9, &node, &port), -1);
}

KTEST(isp_control, a_login_to_any_handle_skips_used_ones_or_finds_the_port_logged_in)
{
	fresh_fc();
	const uint16_t h1 = isp_nxt_handle(&isp, 0, NIL_HANDLE);
	const uint16_t h2 = isp_nxt_handle(&isp, 0, h1);
	chip.ports[2].loopid = h1;	// a port on the loop holds the first handle
	chip.ports[3] = {1, 0, 0, SVC3_TGT_ROLE, 0x2000000000000030ull, 0x2100000000000030ull,
	                 1, 0, 0x010200};
	struct isp_plcmd_t p = {NIL_HANDLE, 0, PLOGX_FLG_CMD_PLOGI, 0x010200};
	KT_ASSERT_EQ(isp_control(&isp, ISPCTL_PLOGX, &p), 0);
	KT_EXPECT_EQ(p.handle, h2);
	KT_EXPECT_EQ(chip.logins, 2);
	KT_EXPECT_EQ(chip.ports[3].loopid, h2);
	// Logged in elsewhere already: that handle comes back.
	chip.ports[3].loopid = 0x90;
	p = {NIL_HANDLE, 0, PLOGX_FLG_CMD_PLOGI, 0x010200};
	KT_ASSERT_EQ(isp_control(&isp, ISPCTL_PLOGX, &p), 0);
	KT_EXPECT_EQ(p.handle, 0x90);
	// A logout goes to the handle given.
	p = {0x90, 0, PLOGX_FLG_CMD_LOGO, 0x010200};
	KT_EXPECT_EQ(isp_control(&isp, ISPCTL_PLOGX, &p), 0);
	KT_EXPECT_EQ(chip.ports[3].logged, 0);
}

namespace {

struct isp_hdl hdls[1024];

int
handles_only(struct isp_adapter *a)
{
	a->isp_xflist = hdls;
	return 0;
}

const struct isp_bus_ops reset_ops = {rd_isr,  rd,      wr,      handles_only, nullptr, nullptr,
                                      nothing, nothing, nullptr, nullptr,      0};

} // namespace

// Channel 0 takes its new role by a reset and a fresh control block; the
// parameters the reset would load by default are kept.
KTEST(isp_control, a_role_change_on_channel_0_resets_and_initialises_with_the_new_role)
{
	static const struct {
		int role;
		bool tgt, ini;
	} cases[] = {
	    {ISP_ROLE_TARGET, true, false},
	    {ISP_ROLE_TARGET | ISP_ROLE_INITIATOR, true, true},
	    {ISP_ROLE_INITIATOR, false, true},
	};
	for (const auto &c : cases) {
		fresh_fc();
		isp.isp_mdvec = &reset_ops;
		isp.isp_state = ISP_RUNSTATE;
		isp.isp_fc_framesize = 1024;
		isp.isp_fc_execthrottle = 16;
		fcp.isp_maxalloc = 256;
		fcp.isp_wwpn = 0x2100000000000011ull;
		fcp.isp_fwoptions = ICBOPT_INI_DISABLE;
		int v = c.role;
		KT_ASSERT_EQ(ioc(ISP_IOC_SET_ROLE, &v), 0);
		KT_EXPECT_EQ(v, ISP_ROLE_INITIATOR); // the old role comes back
		KT_ASSERT_EQ(isp_fc_change_role(&isp, 0, c.role), 0);
		KT_EXPECT_EQ(chip.resets, 1);
		KT_EXPECT_EQ(isp.isp_maxcmds, 256);
		KT_ASSERT_EQ(chip.inits, 1);
		KT_EXPECT_EQ((int)isp.isp_state, (int)ISP_RUNSTATE);
		KT_EXPECT_EQ((int)fcp.role, c.role);
		KT_EXPECT_EQ(fcp.isp_wwpn, 0x2100000000000011ull);
		const uint16_t fwopt = (uint16_t)(chip.icb[2] | chip.icb[3] << 8);
		KT_EXPECT_EQ((fwopt & ICBOPT_TGT_ENABLE) != 0, c.tgt);
		KT_EXPECT_EQ((fwopt & ICBOPT_INI_DISABLE) == 0, c.ini);
	}
	// A chip that will not start again leaves the card unusable.
	fresh_fc();
	isp.isp_mdvec = &reset_ops;
	chip.fwstate = FW_READY;
	isp.isp_fc_framesize = 1024;
	fcp.isp_maxalloc = 256;
	KT_EXPECT_EQ(isp_fc_change_role(&isp, 0, ISP_ROLE_TARGET), EIO); // no port name: no init
	KT_EXPECT_EQ(chip.resets, 1);
	KT_EXPECT_EQ(chip.inits, 0);
}

KTEST(isp_control, a_role_change_refuses_channels_it_cannot_change)
{
	fresh_fc();
	KT_EXPECT_EQ(isp_fc_change_role(&isp, 1, ISP_ROLE_TARGET), ENXIO);
	KT_EXPECT_EQ(isp_fc_change_role(&isp, -1, ISP_ROLE_TARGET), ENXIO);
	isp.isp_nchan = 2;
	KT_EXPECT_EQ(isp_fc_change_role(&isp, 1, ISP_ROLE_TARGET), EINVAL);
	KT_EXPECT_EQ(fcp.role, ISP_ROLE_INITIATOR);
}

// A 24xx's virtual port changes its role by a modify entry, without a
// reset; the role is kept only when the chip answers 0.
KTEST(isp_control, a_role_change_on_a_virtual_port_is_a_modify_entry)
{
	static struct fcparam chans[2];
	static const struct {
		int role;
		uint16_t status;
		int want;
		uint8_t options;
		uint16_t mbox;
	} cases[] = {
	    {ISP_ROLE_TARGET, 0, 0, 0x08, MBOX_COMMAND_COMPLETE},
	    {ISP_ROLE_INITIATOR, 0, 0, 0x38, MBOX_COMMAND_COMPLETE},
	    {ISP_ROLE_TARGET | ISP_ROLE_INITIATOR, 0, 0, 0x18, MBOX_COMMAND_COMPLETE},
	    {ISP_ROLE_TARGET, 5, EIO, 0x08, MBOX_COMMAND_COMPLETE},
	    {ISP_ROLE_TARGET, 0, EIO, 0x08, MBOX_COMMAND_ERROR},	// the entry never ran
	};
	for (const auto &c : cases) {
		fresh_fc();
		memset(scratch, 0, sizeof(scratch));
		isp.isp_type = ISP_HA_FC_2400;
		isp.isp_fwattr = ISP_FW_ATTR_MULTI_ID;
		chans[0] = chans[1] = fcp;
		chans[1].role = ISP_ROLE_NONE;
		chans[1].isp_wwpn = 0x2101000000000011ull;
		chans[1].isp_wwnn = 0x2001000000000012ull;
		isp.isp_fcparam = chans;
		isp.isp_nchan = 2;
		chip.iocb_status = c.status;
		if (c.mbox != MBOX_COMMAND_COMPLETE)
			chip.iocb_mbox = c.mbox;
		KT_EXPECT_EQ(isp_fc_change_role(&isp, 1, c.role), c.want);
		KT_EXPECT_EQ((int)chans[1].role, c.want == 0 ? c.role : ISP_ROLE_NONE);
		isp.isp_fcparam = &fcp;
		isp.isp_nchan = 1;
		KT_ASSERT_EQ(chip.iocbs, 1);
		KT_EXPECT_EQ(chip.resets, 0);
		KT_EXPECT_EQ(chip.iocb_seen[0], 0x31);
		KT_EXPECT_EQ(chip.iocb_seen[12], 1);
		KT_EXPECT_EQ(chip.iocb_seen[13], 1);
		KT_EXPECT_EQ(chip.iocb_seen[14], 1);
		KT_EXPECT_EQ(chip.iocb_seen[16], c.options);
		static const uint8_t names[16] = {0x21, 0x01, 0, 0, 0, 0, 0, 0x11,
		                                  0x20, 0x01, 0, 0, 0, 0, 0, 0x12};
		for (int i = 0; i < 16; i++)
			KT_EXPECT_EQ(chip.iocb_seen[20 + i], names[i]);
	}
}

namespace {

// A 24xx whose target 5 is the port-database entry 3: handle 0x81 at port
// id 0x0102e8.
void
fresh_24xx_target()
{
	fresh_fc();
	isp.isp_type = ISP_HA_FC_2400;
	fcp.portdb[3].state = FC_PORTDB_STATE_VALID;
	fcp.portdb[3].handle = 0x81;
	fcp.portdb[3].portid = 0x0102e8;
	fcp.isp_dev_map[5] = 4;
}

uint16_t
seen16(int off)
{
	return (uint16_t)(chip.iocb_seen[off] | chip.iocb_seen[off + 1] << 8);
}

uint32_t
seen32(int off)
{
	return seen16(off) | (uint32_t)seen16(off + 2) << 16;
}

// The port's handle and id where the firmware reads them.
void
expect_port_fields()
{
	KT_EXPECT_EQ(chip.iocb_seen[1], 1);
	KT_EXPECT_EQ(seen16(8), 0x81);
	KT_EXPECT_EQ(seen16(48), 0x02e8);
	KT_EXPECT_EQ(chip.iocb_seen[50], 0x01);
	KT_EXPECT_EQ(chip.iocb_seen[51], 0);
	KT_EXPECT_EQ(chip.last[1], QENTRY_LEN);
	KT_EXPECT_EQ(chip.bad_address, 0);
}

} // namespace

KTEST(isp_control, a_24xx_target_reset_is_an_entry_for_the_port_behind_the_target)
{
	static const struct {
		uint16_t mbox, completion;
		int want;
	} cases[] = {
	    {MBOX_COMMAND_COMPLETE, 0, 0},
	    {MBOX_COMMAND_COMPLETE, 0x28, -1},
	    {MBOX_COMMAND_ERROR, 0, -1},
	};
	for (const auto &c : cases) {
		fresh_24xx_target();
		chip.iocb_status = c.completion;
		if (c.mbox != MBOX_COMMAND_COMPLETE)
			chip.iocb_mbox = c.mbox;
		KT_EXPECT_EQ(isp_control(&isp, ISPCTL_RESET_DEV, 0, 5), c.want);
		KT_ASSERT_EQ(chip.iocbs, 1);
		KT_EXPECT_EQ(chip.last[0], 0x54);
		KT_EXPECT_EQ(chip.iocb_seen[0], RQSTYPE_TSK_MGMT);
		KT_EXPECT_EQ(seen16(12), 2); // delay
		KT_EXPECT_EQ(seen16(14), 2); // time-out
		KT_EXPECT_EQ(seen32(24), 0x2u);
		expect_port_fields();
		KT_EXPECT_EQ(fcp.sendmarker, 1u);
	}
	// A target with no entry, or one no longer valid, sends nothing.
	fresh_24xx_target();
	KT_EXPECT_EQ(isp_control(&isp, ISPCTL_RESET_DEV, 0, 6), -1);
	fcp.portdb[3].state = FC_PORTDB_STATE_PROBATIONAL;
	KT_EXPECT_EQ(isp_control(&isp, ISPCTL_RESET_DEV, 0, 5), -1);
	KT_EXPECT_EQ(chip.iocbs, 0);
}

KTEST(isp_control, a_24xx_abort_names_the_command_and_fails_unless_the_chip_answers_0)
{
	static const struct {
		bool silent;
		uint16_t status;
		int want;
	} cases[] = {
	    {false, 0, 0},
	    {false, 0x31, -1},
	    {true, 0, -1}, // never written back: the preset status stays
	};
	for (const auto &c : cases) {
		fresh_24xx_target();
		two_active();
		fc_periph.periph_tgt = 5;
		chip.iocb_silent = c.silent;
		chip.iocb_status = c.status;
		const uint32_t h = isp_find_handle(&isp, &fc_xs[1]);
		KT_ASSERT(h != 0);
		KT_EXPECT_EQ(isp_control(&isp, ISPCTL_ABORT_CMD, &fc_xs[1]), c.want);
		KT_ASSERT_EQ(chip.iocbs, 1);
		KT_EXPECT_EQ(chip.iocb_seen[0], RQSTYPE_ABORT_IO);
		KT_EXPECT_EQ(seen32(12), h);
		expect_port_fields();
	}
	// A command the chip does not hold is not asked about.
	fresh_24xx_target();
	two_active();
	fc_periph.periph_tgt = 5;
	isp_destroy_handle(&isp, isp_find_handle(&isp, &fc_xs[0]));
	KT_EXPECT_EQ(isp_control(&isp, ISPCTL_ABORT_CMD, &fc_xs[0]), -1);
	KT_EXPECT_EQ(chip.iocbs, 0);
}

// Bus resets are for the older chips; the 24xx refuses them unsent.
KTEST(isp_control, a_bus_reset_on_a_24xx_is_refused)
{
	fresh_24xx_target();
	KT_EXPECT_EQ(isp_control(&isp, ISPCTL_RESET_BUS, 0), -1);
	KT_EXPECT_EQ(chip.last[0], 0);
	fresh_fc();
	KT_EXPECT_EQ(isp_control(&isp, ISPCTL_RESET_BUS, 0), 0);
	KT_EXPECT_EQ(chip.last[0], 0x18);
	KT_EXPECT_EQ(chip.last[1], 0);
	KT_EXPECT_EQ(chip.last[2], 0);
	KT_EXPECT_EQ(fcp.sendmarker, 1u);
}

// The marker goes out even when the chip reports the reset failed.
KTEST(isp_control, a_failed_bus_reset_still_marks_the_channel)
{
	fresh_fc();
	chip.fail_op = 0x18;
	KT_EXPECT_EQ(isp_control(&isp, ISPCTL_RESET_BUS, 0), -1);
	KT_EXPECT_EQ(chip.last[0], 0x18);
	KT_EXPECT_EQ(fcp.sendmarker, 1u);
}

// Before the 24xx the abort names the device the way the firmware
// numbers it: a whole login id with extended ids, the LUN apart in
// mailbox 6 when the firmware takes SCSI-3 LUNs.
KTEST(isp_control, an_abort_on_fibre_channel_addresses_the_device_as_the_firmware_counts_it)
{
	static const struct {
		uint16_t attr, m1;
		int m6;
	} cases[] = {
	    {0, 0x0503, -1},
	    {ISP_FW_ATTR_2KLOGINS, 0x0503, -1},
	    {ISP_FW_ATTR_SCCLUN, 0x0500, 3},
	    {ISP_FW_ATTR_SCCLUN | ISP_FW_ATTR_2KLOGINS, 0x0005, 3},
	};
	for (const auto &c : cases) {
		fresh_fc();
		two_active();
		isp.isp_fwattr = c.attr;
		fc_periph.periph_tgt = 5;
		fc_periph.periph_lunno = 3;
		const uint32_t h = isp_find_handle(&isp, &fc_xs[1]);
		KT_EXPECT_EQ(isp_control(&isp, ISPCTL_ABORT_CMD, &fc_xs[1]), 0);
		KT_EXPECT_EQ(chip.last[0], 0x15);
		KT_EXPECT_EQ(chip.last[1], c.m1);
		KT_EXPECT_EQ(chip.last[2], (uint16_t)h);
		if (c.m6 >= 0)
			KT_EXPECT_EQ(chip.last[6], c.m6);
	}
	fresh_fc();
	two_active();
	chip.fail_op = 0x15;
	KT_EXPECT_EQ(isp_control(&isp, ISPCTL_ABORT_CMD, &fc_xs[0]), -1);
}

namespace {

uint32_t
ct32(int off)
{
	return (uint32_t)(chip.ct_seen[off] | chip.ct_seen[off + 1] << 8 |
	                  chip.ct_seen[off + 2] << 16 | (uint32_t)chip.ct_seen[off + 3] << 24);
}

// The entry names the name server and both halves of the exchange.
void
expect_ct_entry(uint32_t cmd_bytes, uint32_t rsp_bytes)
{
	KT_EXPECT_EQ(chip.ct_seen[0], RQSTYPE_CT_PASSTHRU);
	KT_EXPECT_EQ(chip.ct_seen[10] | chip.ct_seen[11] << 8, NPH_SNS_ID);
	KT_EXPECT_EQ(chip.ct_seen[12], 1); // one command segment
	KT_EXPECT_EQ(chip.ct_seen[16] | chip.ct_seen[17] << 8, 30);
	KT_EXPECT_EQ(chip.ct_seen[20], 1); // one response segment
	KT_EXPECT_EQ(ct32(32), rsp_bytes);
	KT_EXPECT_EQ(ct32(36), cmd_bytes);
	KT_EXPECT_EQ(ct32(40), SCRATCH_BUS + CTXOFF);
	KT_EXPECT_EQ(ct32(48), cmd_bytes);
	KT_EXPECT_EQ(ct32(52), SCRATCH_BUS + OGPOFF);
	KT_EXPECT_EQ(ct32(60), rsp_bytes);
	KT_EXPECT_EQ(chip.last[1], QENTRY_LEN);
}

// The CT command's bytes as they go on the wire.
void
expect_ct_command(const uint8_t *want, int n)
{
	for (int i = 0; i < n; i++)
		KT_EXPECT_EQ(scratch[CTXOFF + i], want[i]);
}

void
fresh_24xx_fabric()
{
	fresh_fabric();
	memset(scratch, 0, sizeof(scratch));
	isp.isp_type = ISP_HA_FC_2400;
	chip.curstate = PDB2400_STATE_VALID;
	fcp.isp_portid = chip.own_portid;
	fcp.isp_topo = TOPO_F_PORT;
	fcp.isp_fwstate = FW_READY;
	fcp.isp_loopstate = LOOP_LSCAN_DONE;
}

} // namespace

KTEST(isp_fc_fabric, a_24xx_registers_its_fc4_type_by_ct_pass_through)
{
	static const struct {
		uint16_t status;
		bool reject;
		int want;
	} cases[] = {
	    {0, false, 0},
	    {0, true, -1},
	    {0x28, false, -1},
	};
	for (const auto &c : cases) {
		fresh_24xx_fabric();
		chip.ct_status = c.status;
		chip.ct_reject = c.reject;
		KT_EXPECT_EQ(isp_register_fc4_type(&isp, 0), c.want);
		KT_ASSERT_EQ(chip.cts, 1);
		expect_ct_entry(52, 16);
		// RFT_ID, 9 words, our port id, FC-4 type 8's bit.
		static const uint8_t rft[24] = {1, 0, 0, 0, 0xfc, 2, 0, 0, 0x02, 0x17, 0, 9,
		                                0, 0, 0, 0, 0, 0x01, 0x02, 0x00, 0, 0, 1, 0};
		expect_ct_command(rft, sizeof(rft));
		KT_EXPECT_EQ(chip.registered, (c.want == 0 ? 1 : 0));
		KT_EXPECT_EQ(chip.bad_address, 0);
	}
}

// A virtual port logs into the name server itself before it registers.
KTEST(isp_fc_fabric, a_24xx_channel_above_0_logs_into_the_name_server_before_registering)
{
	static struct fcparam chans[2];
	static const struct {
		uint16_t status;
		int want, cts;
	} cases[] = {
	    {PLOGX_IOCBERR_NONE, 0, 1},
	    {PLOGX_IOCBERR_ERROR, -1, 0},
	};
	for (const auto &c : cases) {
		fresh_24xx_fabric();
		chans[0] = chans[1] = fcp;
		isp.isp_fcparam = chans;
		isp.isp_nchan = 2;
		chip.plogx_status = c.status;
		chip.plogx_reason = 0x01;
		KT_EXPECT_EQ(isp_register_fc4_type(&isp, 1), c.want);
		const isp_plogx_t &e = chip.plogx_seen;
		KT_EXPECT_EQ(e.plogx_nphdl, 0x401);
		KT_EXPECT_EQ(e.plogx_vphdl, 1);
		KT_EXPECT_EQ(e.plogx_flags, 0x30);
		KT_EXPECT_EQ(e.plogx_portlo, 0xfffc);
		KT_EXPECT_EQ(e.plogx_rspsz_porthi & 0xff, 0xff);
		KT_EXPECT_EQ(chip.cts, c.cts);
		if (c.cts != 0)
			KT_EXPECT_EQ(chip.ct_seen[10] | chip.ct_seen[11] << 8, 0x401);
		isp.isp_fcparam = &fcp;
		isp.isp_nchan = 1;
	}
}

// The fabric controller's flags say whether the fabric keeps frames in
// order and, from firmware 4.0.28 on, whether it takes virtual ports.
KTEST(isp_fc_fabric, a_24xx_link_test_takes_the_fabric_flags_from_the_controller_entry)
{
	static const struct {
		uint16_t flags, micro;
		int in_order, npiv;
	} cases[] = {
	    {0x100, 28, 1, 0},
	    {0x400, 27, 0, 0},
	    {0x400, 28, 0, 1},
	    {0x500, 28, 1, 1},
	};
	for (const auto &c : cases) {
		fresh_24xx_fabric();
		fcp.isp_loopstate = LOOP_NIL;
		isp.isp_fwrev[0] = 4;
		isp.isp_fwrev[2] = c.micro;
		chip.fabric_flags = c.flags;
		KT_ASSERT_EQ(isp_fclink_test(&isp, 0, 0), 0);
		KT_EXPECT_EQ(chip.cts, 1);
		KT_EXPECT_EQ((int)fcp.in_order, c.in_order);
		KT_EXPECT_EQ((int)fcp.npiv_fabric, c.npiv);
	}
}

// The name server lists only us: nothing to log into, the scan is done.
KTEST(isp_fc_fabric, a_24xx_asks_the_name_server_for_gid_ft_by_ct_pass_through)
{
	fresh_24xx_fabric();
	memset(chip.ports, 0, sizeof(chip.ports));
	KT_ASSERT_EQ(isp_scan_fabric(&isp, 0), 0);
	KT_ASSERT_EQ(chip.cts, 1);
	expect_ct_entry(20, GIDLEN * 4 + 16);
	// GID_FT, at most 497 words back, FC-4 type 8.
	static const uint8_t gid[20] = {1, 0, 0, 0, 0xfc, 2, 0, 0, 0x01, 0x71, 0x01, 0xf1,
	                                0, 0, 0, 0, 0, 0, 0, 8};
	expect_ct_command(gid, sizeof(gid));
	KT_EXPECT_EQ(fcp.isp_loopstate, LOOP_FSCAN_DONE);
	KT_EXPECT_EQ(chip.logins, 0);
	KT_EXPECT_EQ(chip.bad_address, 0);
	// An entry the chip fails leaves the scan undone.
	fresh_24xx_fabric();
	chip.ct_status = 0x31;
	KT_EXPECT_EQ(isp_scan_fabric(&isp, 0), -1);
	KT_EXPECT_EQ(fcp.isp_loopstate, LOOP_PDB_RCVD);
}

// With debug1 on, each CT exchange is dumped under its titles, in the
// order it goes: the entry and the command before, the answers after (a
// registration dumps no answer). Without it nothing is dumped.
KTEST(isp_fc_fabric, ct_exchanges_are_dumped_under_their_titles_with_debug1)
{
	static const char *const gid[] = {": ct IOCB\n", ": CT HDR + payload after put\n",
	                                  ": IOCB response\n", ": CT response\n"};
	static const char *const rft[] = {": IOCB CT Request\n", ": CT Header\n"};
	static const struct {
		bool registration;
		int dblev;
		const char *const *titles;
		int ntitles;
	} cases[] = {
	    {false, ISP_LOGDEBUG1, gid, 4},
	    {true, ISP_LOGDEBUG1, rft, 2},
	    {false, ISP_LOGWARN, nullptr, 0},
	    {true, ISP_LOGWARN, nullptr, 0},
	};
	for (const auto &c : cases) {
		fresh_24xx_fabric();
		memset(chip.ports, 0, sizeof(chip.ports));
		isp.isp_dblev = (uint16_t)c.dblev;
		ktest_console_capture();
		if (c.registration)
			KT_EXPECT_EQ(isp_register_fc4_type(&isp, 0), 0);
		else
			KT_EXPECT_EQ(isp_scan_fabric(&isp, 0), 0);
		const char *out = ktest_console_captured();
		const char *at = out;
		for (int i = 0; i < c.ntitles; i++) {
			const char *t = strstr(at, c.titles[i]);
			KT_EXPECT(t != nullptr);
			if (t != nullptr)
				at = t;
		}
		const char *const others[] = {": ct IOCB\n", ": IOCB response\n", ": CT response\n",
		                              ": IOCB CT Request\n", ": CT Header\n",
		                              ": CT HDR + payload after put\n"};
		for (const char *o : others) {
			bool wanted = false;
			for (int i = 0; i < c.ntitles; i++)
				wanted |= strcmp(o, c.titles[i]) == 0;
			if (!wanted)
				KT_EXPECT(strstr(out, o) == nullptr);
		}
	}
}

// A fabric whose name server the firmware has not logged into cannot be
// scanned; the ports it has logged in are listed to show what it has.
// Any other failure to read the name server's entry lists nothing.
KTEST(isp_fc_fabric, a_name_server_not_logged_in_is_reported_with_the_logged_in_ports)
{
	static const struct {
		uint8_t ns_curstate;
		uint16_t fail_op;
		bool listed;
	} cases[] = {
	    {PDB2400_STATE_PLOGI_DONE - 1, 0, true},
	    {0, 0x64, false},
	};
	for (const auto &c : cases) {
		fresh_24xx_fabric();
		chip.ports[0].logged = 1;
		chip.ports[0].loopid = 0x81;
		chip.ns_curstate = c.ns_curstate;
		chip.fail_op = c.fail_op;
		isp.isp_dblev = ISP_LOGINFO;
		ktest_console_capture();
		KT_EXPECT_EQ(isp_scan_fabric(&isp, 0), -1);
		KT_EXPECT_EQ(fcp.isp_loopstate, LOOP_PDB_RCVD);
		KT_EXPECT_EQ(chip.cts, 0);
		const char *out = ktest_console_captured();
		KT_EXPECT_EQ(strstr(out, "Chan 0 Loopid 0x0081 PortID 0x010300 WWPN 0x2100000000000011\n") != nullptr,
		             c.listed);
		// Only the port logged in: the one behind the switch that is not
		// and the controller itself are left out.
		KT_EXPECT(strstr(out, "PortID 0x010400") == nullptr);
		KT_EXPECT(strstr(out, "PortID 0xfffffe") == nullptr);
	}
}

namespace {

alignas(64) uint8_t load_queue[RQUEST_QUEUE_LEN * QENTRY_LEN];
constexpr uint32_t LOAD_QUEUE_BUS = 0x3000000;

// Four segments: 10 words, 8200 at 0x12000 (two loads), 6 at a high
// address whose bits past 22 fall away, and one the 2322 never takes.
uint16_t image[10 + 8200 + 6 + 6];

void
segment(uint16_t *seg, uint16_t len, uint16_t hi, uint16_t lo, uint16_t mark)
{
	for (uint16_t i = 0; i < len; i++)
		seg[i] = (uint16_t)(mark + i);
	seg[3] = len;
	seg[4] = hi;
	seg[5] = lo;
}

int
load_queues(struct isp_adapter *a)
{
	a->isp_xflist = hdls;
	a->isp_rquest = load_queue;
	a->isp_rquest_dma = LOAD_QUEUE_BUS;
	return 0;
}

const struct isp_bus_ops load_ops = {rd_isr,  rd,      wr,      load_queues, nullptr, nullptr,
                                     nothing, nothing, nullptr, image,       0};

} // namespace

KTEST(isp_reset_2300, a_2322_loads_three_segments_where_each_says_and_a_2312_only_the_first)
{
	segment(image, 10, 0, 0, 0x1000);
	segment(image + 10, 8200, 0x0001, 0x2000, 0x2000);
	segment(image + 8210, 6, 0x00ff, 0x0010, 0x7000);
	segment(image + 8216, 6, 0, 0x9000, 0x9000);
	static const struct {
		uint8_t type;
		int nloads;
	} cases[] = {{ISP_HA_FC_2322, 4}, {ISP_HA_FC_2312, 1}};
	static const struct {
		uint16_t op;
		uint32_t addr;
		uint16_t count, first, last;
	} want[4] = {
	    {0x09, 0x800, 10, 0x1000, 0x1009},
	    {0x0b, 0x12000, 8192, 0x2000, 0x2000 + 8191},
	    {0x0b, 0x12000 + 8192, 8, 0x2000 + 8192, 0x2000 + 8199},
	    {0x0b, 0x3f0010, 6, 0x7000, 0x0010}, // its last word is word 5
	};
	for (const auto &c : cases) {
		fresh_fc();
		isp.isp_type = c.type;
		isp.isp_mdvec = &load_ops;
		isp.isp_rquest = load_queue;
		isp.isp_rquest_dma = LOAD_QUEUE_BUS;
		isp.isp_fc_framesize = 1024;
		fcp.isp_maxalloc = 256;
		isp_reset(&isp, 0);
		KT_ASSERT_EQ((int)isp.isp_state, (int)ISP_RESETSTATE);
		KT_EXPECT_EQ(isp.isp_loaded_fw, 1);
		KT_ASSERT_EQ(chip.nloads, c.nloads);
		for (int i = 0; i < c.nloads; i++) {
			const auto &l = chip.loads[i];
			KT_EXPECT_EQ(l.op, want[i].op);
			KT_EXPECT_EQ(l.addr, want[i].addr);
			KT_EXPECT_EQ(l.count, want[i].count);
			KT_EXPECT_EQ(l.first, want[i].first);
			KT_EXPECT_EQ(l.last, want[i].last);
			KT_EXPECT_EQ(l.bus, (uint64_t)LOAD_QUEUE_BUS);
		}
		KT_EXPECT_EQ(chip.verify_addr, 0x800);
		KT_EXPECT_EQ(chip.exec_addr, 0x800);
	}
}

// The first steppings of the 2312 family are not waited for on the busy
// mailbox after the reset: a short pause, then the NO-OP. Later ones are,
// and one that stays busy fails the reset.
KTEST(isp_reset_2300, a_first_2312_stepping_is_not_waited_for_on_the_busy_mailbox)
{
	segment(image, 10, 0, 0, 0x1000);
	static const struct {
		uint8_t revision;
		int state;
		bool busy_message;
	} cases[] = {
	    {1, ISP_RESETSTATE, false},
	    {2, ISP_NILSTATE, true},
	};
	for (const auto &c : cases) {
		fresh_fc();
		isp.isp_type = ISP_HA_FC_2312;
		isp.isp_revision = c.revision;
		isp.isp_mdvec = &load_ops;
		isp.isp_rquest = load_queue;
		isp.isp_rquest_dma = LOAD_QUEUE_BUS;
		chip.mbox[0] = 0x0004;	// busy
		isp.isp_dblev = ISP_LOGERR;
		ktest_console_capture();
		isp_reset(&isp, 0);
		KT_EXPECT_EQ((int)isp.isp_state, c.state);
		KT_EXPECT_EQ(strstr(ktest_console_captured(), "MBOX_BUSY never cleared on reset") !=
		                 nullptr,
		             c.busy_message);
	}
}

// A reinitialisation that resets the chip but cannot start it again
// leaves it with interrupts off and its frame buffer reset once more, as
// a shutdown would; one that starts it leaves it running.
KTEST(isp_reset_2300, a_reinitialisation_that_cannot_start_the_firmware_resets_the_frame_buffer)
{
	segment(image, 10, 0, 0, 0x1000);
	static const struct {
		uint16_t fail_op;
		int fb_resets;
		int state;
		bool message;
	} cases[] = {
	    {0, 1, ISP_RUNSTATE, false},
	    {0x60, 2, ISP_RESETSTATE, true},	// INIT FIRMWARE refused
	};
	for (const auto &c : cases) {
		fresh_fc();
		isp.isp_type = ISP_HA_FC_2312;
		isp.isp_mdvec = &load_ops;
		isp.isp_rquest = load_queue;
		isp.isp_rquest_dma = LOAD_QUEUE_BUS;
		isp.isp_fc_framesize = 1024;
		isp.isp_fc_execthrottle = 16;
		fcp.isp_maxalloc = 256;
		fcp.isp_wwpn = 0x2100000000000099ull;
		chip.fail_op = c.fail_op;
		isp.isp_dblev = ISP_LOGWARN;
		ktest_console_capture();
		isp_reinit(&isp, 0);
		KT_EXPECT_EQ((int)isp.isp_state, c.state);
		KT_EXPECT_EQ(chip.fb_resets, c.fb_resets);
		KT_EXPECT_EQ(strstr(ktest_console_captured(), "isp_reinit: not at runstate") != nullptr,
		             c.message);
	}
}

// With several ids the chip's other ports are ours, in our domain and
// area; without, only our own port id is passed over.
KTEST(isp_fc_fabric, a_multi_id_scan_skips_our_domain_and_area)
{
	static const struct {
		uint16_t attr;
		bool sibling_tried;
		const char *line;
	} cases[] = {
	    {ISP_FW_ATTR_MULTI_ID, false, "Chan 0 skip PortID 0x010205"},
	    {0, true, "Chan 0 skip ourselves on @ PortID 0x010200"},
	};
	for (const auto &c : cases) {
		fresh_24xx_fabric();
		isp.isp_fwattr = c.attr;
		isp.isp_dblev = ISP_LOG_SANCFG;
		chip.ports[2] = {1, 0, 0, SVC3_TGT_ROLE, 0x2000000000000013ull,
		                 0x2100000000000013ull, 1, 0, 0x010205};
		ktest_console_capture();
		KT_EXPECT_EQ(isp_scan_fabric(&isp, 0), 0);
		KT_EXPECT(strstr(ktest_console_captured(), c.line) != nullptr);
		bool disk = false, sibling = false, self = false;
		for (int i = 0; i < chip.login_entries; i++) {
			disk |= chip.login_ids[i] == 0x010300;
			sibling |= chip.login_ids[i] == 0x010205;
			self |= chip.login_ids[i] == 0x010200;
		}
		KT_EXPECT(disk);
		KT_EXPECT_EQ(sibling, c.sibling_tried);
		KT_EXPECT(!self);
	}
}

namespace {

// A 24xx on a switch with three channels alike, the loop in the given state.
void
three_channels(struct fcparam *chans, int loopstate, uint16_t attr)
{
	fresh_24xx_fabric();
	fcp.isp_loopstate = (uint8_t)loopstate;
	chans[0] = chans[1] = chans[2] = fcp;
	isp.isp_fcparam = chans;
	isp.isp_nchan = 3;
	isp.isp_fwattr = attr;
}

} // namespace

// GET LOOP ID and GET PORT NAME name the channel in mailbox 9 when the
// chip has several ids; otherwise mailbox 9 is not written.
KTEST(isp_fc_link, loop_id_and_port_name_name_the_channel_with_several_ids)
{
	static struct fcparam chans[3];
	static const struct {
		uint16_t attr, mb9;
	} cases[] = {
	    {ISP_FW_ATTR_MULTI_ID, 2},
	    {0, 0xbeef},
	};
	for (const auto &c : cases) {
		three_channels(chans, LOOP_NIL, c.attr);
		chip.mbox[9] = 0xbeef;
		KT_ASSERT_EQ(isp_fclink_test(&isp, 2, 0), 0);
		KT_EXPECT_EQ(chip.loopid_mb9, c.mb9);
		KT_EXPECT_EQ(chans[2].isp_portid, chip.own_portid);
		chip.mbox[9] = 0xbeef;
		chip.ports[0].logged = 1;
		chip.ports[0].loopid = 7;
		chip.mbox[10] = 0;
		KT_EXPECT_EQ(isp_get_wwn(&isp, 2, 7, 1), 0x2000000000000011ull);
		KT_EXPECT_EQ(chip.last[0], 0x6a);
		KT_EXPECT_EQ(chip.last[1], 7);
		KT_EXPECT_EQ(chip.hi[1], c.mb9);
		KT_EXPECT_EQ(chip.hi[2], 1);
		isp.isp_fcparam = &fcp;
		isp.isp_nchan = 1;
	}
}

// A name-server change on a chip with several ids and firmware past
// 4.0.25 is for the channel in mailbox 3 alone; others tell every channel.
KTEST(isp_fc_events, a_change_notice_goes_to_the_channel_the_chip_names)
{
	static struct fcparam chans[3];
	static const struct {
		uint16_t attr, micro, mb3;
		bool changed[3];
		bool bogus;
	} cases[] = {
	    {ISP_FW_ATTR_MULTI_ID, 26, 1, {false, true, false}, false},
	    {ISP_FW_ATTR_MULTI_ID, 26, 3, {false, false, false}, true},
	    {ISP_FW_ATTR_MULTI_ID, 25, 1, {true, true, true}, false},
	    {0, 26, 1, {true, true, true}, false},
	};
	for (const auto &c : cases) {
		three_channels(chans, LOOP_READY, c.attr);
		isp.isp_fwrev[0] = 4;
		isp.isp_fwrev[2] = c.micro;
		isp.isp_dblev = ISP_LOGERR;
		chip.mbox[3] = c.mb3;
		ktest_console_capture();
		KT_EXPECT_EQ(isp_fc_async(&isp, 0x8015), ISP_ASYNC_DONE);
		for (int i = 0; i < 3; i++)
			KT_EXPECT_EQ(chans[i].isp_loopstate,
			             c.changed[i] ? LOOP_LSCAN_DONE : LOOP_READY);
		KT_EXPECT_EQ(strstr(ktest_console_captured(),
		                    "bogus channel 3 for ASYNC_CHANGE_NOTIFY at line") != nullptr,
		             c.bogus);
		isp.isp_fcparam = &fcp;
		isp.isp_nchan = 1;
	}
}

// An arriving disk takes the first free target number, never 126, 127 or
// 128 (the fabric's reserved ids); with only those left it gets none.
KTEST(isp_fc_targets, arrivals_never_take_the_reserved_numbers)
{
	static const struct {
		int taken;	// target numbers 0..taken-1 already in use
		int want;	// the number given, or -1 for none
	} cases[] = {
		{0, 0}, {125, 125}, {126, 129},
		{511, 511},	// the reserved three are free but passed over
		{512, -1},
	};
	for (const auto &c : cases) {
		fresh_fc();
		isp.isp_dblev = ISP_LOGWARN;
		ktest_console_capture();
		const int filled = c.taken < MAX_FC_TARG ? c.taken : MAX_FC_TARG;
		for (int t = 0; t < filled; t++)
			if (t < FL_ID || t > SNS_ID)
				fcp.isp_dev_map[t] = (uint16_t)(MAX_FC_TARG - t);
		struct fcportdb_t *lp = &fcp.portdb[3];
		lp->state = FC_PORTDB_STATE_NEW;
		lp->roles = ISP_ROLE_TARGET;
		lp->portid = 0xe8;
		lp->handle = 1;
		isp_async_fc_device(&isp, 0, ISP_FC_DEV_ARRIVED, lp);
		const bool full = c.want < 0;
		KT_EXPECT_EQ(strstr(ktest_console_captured(), "out of target ids") != nullptr, full);
		if (full) {
			KT_EXPECT_EQ(lp->dev_map_idx, 0);
			continue;
		}
		KT_EXPECT_EQ(lp->dev_map_idx, c.want + 1);
		KT_EXPECT_EQ(fcp.isp_dev_map[c.want], 4);
		for (int t = FL_ID; t <= SNS_ID; t++)
			KT_EXPECT_EQ(fcp.isp_dev_map[t], 0);
	}
}

// Bounded fuzzing of the name server's GID_FT answers, by mailbox on a
// 2200 (the whole link bring-up each round) and by CT pass-through on a
// 24xx (the fabric scan alone): every scan ends, our own port is never
// logged into nor entered, and once the switch answers straight again
// the scan finds exactly its two disks.
namespace {

int
fabric_round(bool fc24)
{
	if (!fc24) {
		isp_fc_async(&isp, 0x8015);
		return isp_fc_runstate(&isp, 0, 0);
	}
	fcp.isp_loopstate = LOOP_LSCAN_DONE;
	return isp_scan_fabric(&isp, 0);
}

// Entries below the reserved ids naming the port id, in any live state.
int
entries_for(uint32_t portid)
{
	int n = 0;
	for (int i = 0; i < FL_ID; i++)
		n += fcp.portdb[i].state != FC_PORTDB_STATE_NIL && fcp.portdb[i].portid == portid;
	return n;
}

} // namespace

KTEST(isp_fuzz, random_gid_ft_answers_leave_the_fabric_scan_sound)
{
	static const struct {
		bool fc24;
		uint32_t seed;
	} cases[] = {{false, 0x2545f491}, {true, 0x6c078965}};
	for (const auto &c : cases) {
		if (c.fc24) {
			fresh_24xx_fabric();
		} else {
			fresh_fabric();
			isp_fc_async(&isp, 0x8011);
			isp_fc_async(&isp, 0x8014);
			KT_ASSERT_EQ(isp_fc_runstate(&isp, 0, 0), 0);
		}
		chip.gid_rng = ktest_seed(c.seed) | 1;
		int failed = 0, tried = 0;
		for (int round = 0; round < 150; round++) {
			chip.login_entries = 0;
			const int logins = chip.logins;
			const int r = fabric_round(c.fc24);
			KT_ASSERT(r == 0 || r == -1);
			failed += r != 0;
			tried += chip.login_entries + chip.logins - logins;
			KT_ASSERT_EQ(chip.bad_address, 0);
			for (int i = 0; i < chip.login_entries && i < 8; i++)
				KT_ASSERT_NE(chip.login_ids[i], chip.own_portid);
			KT_ASSERT_EQ(entries_for(chip.own_portid), 0);
			if (ktest_failed())
				return;
		}
		KT_EXPECT_LT(failed, 150);
		KT_EXPECT_GT(tried, 0);
		chip.gid_rng = 0;
		chip.login_entries = 0;
		KT_ASSERT_EQ(fabric_round(c.fc24), 0);
		KT_EXPECT_EQ(entries_for(chip.own_portid), 0);
		if (c.fc24) {
			// This chip's port database answers leave the entries to
			// the synchronisation; the logins show what the scan found.
			KT_ASSERT_EQ(chip.login_entries, 2);
			const uint32_t a = chip.login_ids[0], b = chip.login_ids[1];
			KT_EXPECT((a == 0x010300 && b == 0x010400) || (a == 0x010400 && b == 0x010300));
		} else {
			KT_EXPECT_EQ(entries_for(0x010300), 1);
			KT_EXPECT_EQ(entries_for(0x010400), 1);
			int valid = 0;
			for (int i = 0; i < FL_ID; i++)
				valid += fcp.portdb[i].state == FC_PORTDB_STATE_VALID;
			KT_EXPECT_EQ(valid, 2);
		}
	}
}

// Marking the port database: a positive disposition makes every live entry
// probational (a zombie stays one) and clears the rest; none or a negative
// one clears every entry, the target-mode ones only when negative; a
// channel past the count is refused untouched.
KTEST(isp_fc_records, marking_the_port_database_by_disposition)
{
	const int states[] = {FC_PORTDB_STATE_NIL, FC_PORTDB_STATE_PROBATIONAL,
	    FC_PORTDB_STATE_DEAD, FC_PORTDB_STATE_CHANGED, FC_PORTDB_STATE_NEW,
	    FC_PORTDB_STATE_PENDING_VALID, FC_PORTDB_STATE_ZOMBIE, FC_PORTDB_STATE_VALID};
	// What each state becomes under a positive disposition, 0: cleared.
	const int marked[] = {0, FC_PORTDB_STATE_PROBATIONAL, 0, FC_PORTDB_STATE_PROBATIONAL, 0,
	    FC_PORTDB_STATE_PROBATIONAL, FC_PORTDB_STATE_ZOMBIE, FC_PORTDB_STATE_PROBATIONAL};
	const int dispositions[] = {1, 0, -1};
	for (int disp : dispositions) {
		fresh_fc();
		for (int i = 0; i < 8; i++) {
			fcp.portdb[i].state = (uint16_t)states[i];
			fcp.portdb[i].handle = (uint16_t)(0x10 + i);
			fcp.portdb[i].port_wwn = 0x2100000000000000ull + (uint64_t)i;
		}
		fcp.portdb[8].target_mode = 1;
		fcp.portdb[8].handle = 0x77;
		fcp.portdb[MAX_FC_TARG - 1].state = FC_PORTDB_STATE_VALID;
		isp_mark_portdb(&isp, 0, disp);
		for (int i = 0; i < 8; i++) {
			const int want = disp > 0 ? marked[i] : 0;
			KT_EXPECT_EQ((int)fcp.portdb[i].state, want);
			// Kept entries keep their port; cleared ones lose everything.
			KT_EXPECT_EQ(fcp.portdb[i].handle, want != 0 ? 0x10 + i : 0);
			KT_EXPECT_EQ(fcp.portdb[i].port_wwn,
			    want != 0 ? 0x2100000000000000ull + (uint64_t)i : 0ull);
		}
		KT_EXPECT_EQ(fcp.portdb[8].handle, disp < 0 ? 0 : 0x77);
		KT_EXPECT_EQ((int)fcp.portdb[8].target_mode, disp < 0 ? 0 : 1);
		KT_EXPECT_EQ((int)fcp.portdb[MAX_FC_TARG - 1].state,
		    disp > 0 ? FC_PORTDB_STATE_PROBATIONAL : FC_PORTDB_STATE_NIL);
	}
	fresh_fc();
	fcp.portdb[0].state = FC_PORTDB_STATE_VALID;
	isp.isp_dblev = ISP_LOGWARN;
	ktest_console_capture();
	isp_mark_portdb(&isp, 1, 0);
	isp_mark_portdb(&isp, -1, 0);
	const char *out = ktest_console_captured();
	KT_EXPECT(strstr(out, "isp_mark_portdb: bad channel 1") != nullptr);
	KT_EXPECT(strstr(out, "isp_mark_portdb: bad channel -1") != nullptr);
	KT_EXPECT_EQ((int)fcp.portdb[0].state, FC_PORTDB_STATE_VALID);
}

// The port database's dump: one line per entry in use, each field from
// its own place.
KTEST(isp_fc_records, the_port_database_dump_says_each_field)
{
	fresh_fc();
	struct fcportdb_t *lp = &fcp.portdb[5];
	lp->state = FC_PORTDB_STATE_CHANGED;
	lp->handle = 0x81;
	lp->autologin = 1;
	lp->dev_map_idx = 13;
	lp->roles = 1;
	lp->portid = 0x0102e8;
	lp->new_roles = 2;
	lp->new_portid = 0x0102e4;
	lp->node_wwn = 0x2000001122334455ull;
	lp->port_wwn = 0x2100667788990011ull;
	fcp.portdb[9].target_mode = 1;
	fcp.portdb[9].handle = 0x7;
	ktest_console_capture();
	isp_dump_portdb(&isp, 0);
	const char *out = ktest_console_captured();
	KT_EXPECT(strstr(out, ": Chan 0 [5]: hdl 0x81 CHGD al1 tgt  12  TGT 0x0102e8 => INI "
	                      "0x0102e4; WWNN 0x2000001122334455 WWPN 0x2100667788990011\n") !=
	    nullptr);
	KT_EXPECT(strstr(out, ": Chan 0 [9]: hdl 0x7 NIL  al0 tgt ---  UNK 0x000000 => UNK "
	                      "0x000000; WWNN 0x0000000000000000 WWPN 0x0000000000000000\n") !=
	    nullptr);
	int lines = 0;
	for (const char *p = out; *p != 0; p++)
		lines += *p == '\n';
	KT_EXPECT_EQ(lines, 2);
}

// The 24xx's control block names the port, and the node too unless its
// name is of the port's own form (2 in the top nibble), which the
// firmware makes itself.
KTEST(isp_fc_init, a_24xx_control_block_names_the_node_unless_of_the_ports_own_form)
{
	static const struct {
		uint64_t wwnn;
		bool node_given;
	} cases[] = {
		{0x2000000000000011ull, false},
		{0x5000000000000011ull, true},
		{0x3000000000000011ull, true},
		{0, false},
	};
	for (const auto &c : cases) {
		fresh_fc();
		memset(scratch, 0, sizeof(scratch));
		isp.isp_type = ISP_HA_FC_2400;
		isp.isp_state = ISP_RESETSTATE;
		isp.isp_fc_framesize = 2048;
		isp.isp_fc_execthrottle = 16;
		fcp.isp_maxalloc = 256;
		fcp.isp_wwnn = c.wwnn;
		fcp.isp_wwpn = 0x2100000000000011ull;
		isp_init(&isp);
		KT_ASSERT_EQ(chip.inits, 1);
		KT_EXPECT_EQ(chip.init_op, 0x60);
		KT_EXPECT_EQ(icb_name(12), 0x2100000000000011ull);
		KT_EXPECT_EQ(icb_name(20), c.node_given ? c.wwnn : 0);
	}
}

// Each reason a 24xx login entry comes back with is said in its own
// words, with the detail where it has one; the caller sees the mailbox
// status it knows for the three it can act on, -1 for the rest.
KTEST(isp_fc_fabric, each_24xx_login_failure_reason_is_said)
{
	static const struct {
		uint32_t reason, detail;
		int want;
		const char *says;
	} cases[] = {
	    {0x01, 0, -1, ": no link\n"},
	    {0x02, 0, -1, ": no IOCB buffer\n"},
	    {0x03, 0, -1, ": no Exchange Control Block\n"},
	    {0x04, 0x33, -1, ": reason 0x4 (last LOGIN state 0x33)\n"},
	    {0x05, 0, -1, ": no fabric\n"},
	    {0x07, 0, -1, ": firmware not ready\n"},
	    {0x08, 0x44, MBOX_NOT_LOGGED_IN, ": not logged in (last state 0x44)\n"},
	    {0x0a, 0, -1, ": no PCB allocated\n"},
	    {0x18, 0x55, -1, ": LS_RJT = 0x55\n"},
	    {0x19, 0x66, -1, ": invalid parameter at offset 0x66\n"},
	    {0x1a, 0x10077, MBOX_PORT_ID_USED | 0x77 << 16,
	     ": already logged in with N-Port handle 0x10077\n"},
	    {0x1b, 0x010400, MBOX_LOOP_ID_USED, ": handle already used for PortID 0x010400\n"},
	    {0x1c, 0, -1, ": no handle allocated\n"},
	    {0x1f, 0, -1, ": no FLOGI_ACC\n"},
	    {0x06, 0, -1, ": status 31 from 0\n"},
	};
	for (const auto &c : cases) {
		fresh_fc();
		isp.isp_type = ISP_HA_FC_2400;
		isp.isp_nchan = 1;
		isp.isp_dblev = ISP_LOGERR | ISP_LOGWARN;
		chip.plogx_status = PLOGX_IOCBERR_ERROR;
		chip.plogx_reason = c.reason;
		chip.plogx_detail = c.detail;
		ktest_console_capture();
		KT_EXPECT_EQ(isp_plogx(&isp, 0, 0x21, 0x010300, PLOGX_FLG_CMD_PLOGI), c.want);
		const char *out = ktest_console_captured();
		KT_EXPECT(strstr(out, "Chan 0 PLOGX PortID 0x010300 to N-Port handle 0x21") != nullptr);
		KT_EXPECT(strstr(out, c.says) != nullptr);
	}
}

namespace {

uint32_t
icb32(int off)
{
	return (uint32_t)icb16(off) | (uint32_t)icb16(off + 2) << 16;
}

} // namespace

// A 24xx's control block option by option: the roles' bits, the hard
// address up to 125, the frame length from 256 to 2112, the throttle, the
// topology and timer fields of the second option word, the rate and loop
// id bits of the third, the names, the exchange count a target asks for;
// each mailbox command that fails stops the initialisation there.
KTEST(isp_fc_init, a_24xx_control_block_option_by_option)
{
	static const struct {
		const char *what;
		int role;
		uint32_t fwopt_in, xfwopt_in, zfwopt_in, confopts;
		uint16_t hardloopid, framesize, throttle;
		uint64_t wwnn;
		uint16_t fail_op;
		// What the chip is given; inits 0: no INIT FIRMWARE.
		int inits;
		uint32_t fwopt1, fwopt2, fwopt3;
		uint16_t hardaddr, frmlen, thr, xchg;
	} cases[] = {
	    {"base", ISP_ROLE_INITIATOR, 0, 0, 0, 0, 4, 2048, 16, 0x5000000000000011ull, 0,
	     1, 0x4001, 0x25, 0x4002, 4, 2048, 16, 0},
	    {"target", ISP_ROLE_TARGET, 0, 0, 0, 0, 4, 2048, 16, 0x5000000000000011ull, 0,
	     1, 0x4031, 0x25, 0x4002, 4, 2048, 16, 0x0345},
	    {"both", ISP_ROLE_TARGET | ISP_ROLE_INITIATOR, 0, 0, 0, 0, 4, 2048, 16,
	     0x5000000000000011ull, 0, 1, 0x4011, 0x25, 0x4002, 4, 2048, 16, 0x0345},
	    {"role bits replaced", ISP_ROLE_INITIATOR, 0x30, 0, 0, 0, 4, 2048, 16,
	     0x5000000000000011ull, 0, 1, 0x4001, 0x25, 0x4002, 4, 2048, 16, 0},
	    {"hard address 125", ISP_ROLE_INITIATOR, 0, 0, 0, 0, 125, 2048, 16,
	     0x5000000000000011ull, 0, 1, 0x4001, 0x25, 0x4002, 125, 2048, 16, 0},
	    {"hard address 126", ISP_ROLE_INITIATOR, 0, 0, 0, 0, 126, 2048, 16,
	     0x5000000000000011ull, 0, 1, 0x4001, 0x25, 0x4002, 0, 2048, 16, 0},
	    {"frame 255", ISP_ROLE_INITIATOR, 0, 0, 0, 0, 4, 255, 16, 0x5000000000000011ull, 0,
	     1, 0x4001, 0x25, 0x4002, 4, 1024, 16, 0},
	    {"frame 256", ISP_ROLE_INITIATOR, 0, 0, 0, 0, 4, 256, 16, 0x5000000000000011ull, 0,
	     1, 0x4001, 0x25, 0x4002, 4, 256, 16, 0},
	    {"frame 2112", ISP_ROLE_INITIATOR, 0, 0, 0, 0, 4, 2112, 16, 0x5000000000000011ull, 0,
	     1, 0x4001, 0x25, 0x4002, 4, 2112, 16, 0},
	    {"frame 2113", ISP_ROLE_INITIATOR, 0, 0, 0, 0, 4, 2113, 16, 0x5000000000000011ull, 0,
	     1, 0x4001, 0x25, 0x4002, 4, 1024, 16, 0},
	    {"throttle 0", ISP_ROLE_INITIATOR, 0, 0, 0, 0, 4, 2048, 0, 0x5000000000000011ull, 0,
	     1, 0x4001, 0x25, 0x4002, 4, 2048, 16, 0},
	    {"throttle 1", ISP_ROLE_INITIATOR, 0, 0, 0, 0, 4, 2048, 1, 0x5000000000000011ull, 0,
	     1, 0x4001, 0x25, 0x4002, 4, 2048, 1, 0},
	    {"loop preferred", ISP_ROLE_INITIATOR, 0, 0, 0, 1 << 2, 4, 2048, 16,
	     0x5000000000000011ull, 0, 1, 0x4001, 0x25, 0x4002, 4, 2048, 16, 0},
	    {"point to point only", ISP_ROLE_INITIATOR, 0, 0, 0, 2 << 2, 4, 2048, 16,
	     0x5000000000000011ull, 0, 1, 0x4001, 0x15, 0x4002, 4, 2048, 16, 0},
	    {"topology 3", ISP_ROLE_INITIATOR, 0, 0, 0, 3 << 2, 4, 2048, 16,
	     0x5000000000000011ull, 0, 1, 0x4001, 0x05, 0x4002, 4, 2048, 16, 0},
	    {"topology bits and 0x1000 dropped", ISP_ROLE_INITIATOR, 0, 0x1078, 0, 0, 4, 2048, 16,
	     0x5000000000000011ull, 0, 1, 0x4001, 0x2d, 0x4002, 4, 2048, 16, 0},
	    {"timer bit 1 clears the field", ISP_ROLE_INITIATOR, 0, 0x2, 0, 0, 4, 2048, 16,
	     0x5000000000000011ull, 0, 1, 0x4001, 0x20, 0x4002, 4, 2048, 16, 0},
	    {"timer bit 0 kept", ISP_ROLE_INITIATOR, 0, 0x1, 0, 0, 4, 2048, 16,
	     0x5000000000000011ull, 0, 1, 0x4001, 0x25, 0x4002, 4, 2048, 16, 0},
	    {"timer bit 3 kept", ISP_ROLE_INITIATOR, 0, 0x8, 0, 0, 4, 2048, 16,
	     0x5000000000000011ull, 0, 1, 0x4001, 0x2d, 0x4002, 4, 2048, 16, 0},
	    {"rate left alone", ISP_ROLE_INITIATOR, 0, 0, 0x4001, 0x10, 4, 2048, 16,
	     0x5000000000000011ull, 0, 1, 0x4001, 0x25, 0x0003, 4, 2048, 16, 0},
	    {"rate 2", ISP_ROLE_INITIATOR, 0, 0, 0, 0x20, 4, 2048, 16, 0x5000000000000011ull, 0,
	     1, 0x4001, 0x25, 0x2002, 4, 2048, 16, 0},
	    {"rate 0x2000", ISP_ROLE_INITIATOR, 0, 0, 0, 0x2000, 4, 2048, 16,
	     0x5000000000000011ull, 0, 1, 0x4001, 0x25, 0x6002, 4, 2048, 16, 0},
	    {"own loop id", ISP_ROLE_INITIATOR, 0, 0, 0, ISP_CFG_OWNLOOPID, 4, 2048, 16,
	     0x5000000000000011ull, 0, 1, 0x4001, 0x25, 0x4000, 4, 2048, 16, 0},
	    {"no node name", ISP_ROLE_INITIATOR, 0x4000, 0, 0, 0, 4, 2048, 16, 0, 0,
	     1, 0x0001, 0x25, 0x4002, 4, 2048, 16, 0},
	    {"options refused", ISP_ROLE_INITIATOR, 0, 0, 0, 0, 4, 2048, 16,
	     0x5000000000000011ull, 0x38, 0, 0, 0, 0, 0, 0, 0, 0},
	    {"resources refused", ISP_ROLE_TARGET, 0, 0, 0, 0, 4, 2048, 16,
	     0x5000000000000011ull, 0x42, 0, 0, 0, 0, 0, 0, 0, 0},
	    {"init refused", ISP_ROLE_INITIATOR, 0, 0, 0, 0, 4, 2048, 16,
	     0x5000000000000011ull, 0x60, 0, 0, 0, 0, 0, 0, 0, 0},
	};
	for (const auto &c : cases) {
		fresh_fc();
		memset(scratch, 0xee, sizeof(scratch));
		isp.isp_type = ISP_HA_FC_2400;
		isp.isp_state = ISP_RESETSTATE;
		isp.isp_confopts = c.confopts;
		isp.isp_fc_framesize = c.framesize;
		isp.isp_fc_execthrottle = c.throttle;
		isp.isp_rquest_dma = 0x12345678;
		isp.isp_result_dma = 0x0abcdef0;
		isp.isp_reqidx = isp.isp_reqodx = isp.isp_resodx = 7;
		fcp.role = c.role;
		fcp.isp_fwoptions = (uint16_t)c.fwopt_in;
		fcp.isp_xfwoptions = (uint16_t)c.xfwopt_in;
		fcp.isp_zfwoptions = (uint16_t)c.zfwopt_in;
		fcp.isp_hardloopid = c.hardloopid;
		fcp.isp_retry_count = 3;
		fcp.isp_wwnn = c.wwnn;
		fcp.isp_wwpn = 0x2100000000000011ull;
		chip.fail_op = c.fail_op;
		isp_init(&isp);
		KT_EXPECT_EQ(chip.fwopts_set, c.fail_op == 0x38 ? 0 : 1);
		KT_EXPECT_EQ(chip.resource_counts,
		    (c.role & ISP_ROLE_TARGET) && c.fail_op != 0x42 && c.fail_op != 0x38 ? 1 : 0);
		if (c.inits == 0) {
			KT_EXPECT_EQ(chip.inits, 0);
			KT_EXPECT_EQ((int)isp.isp_state, (int)ISP_RESETSTATE);
			KT_EXPECT_EQ(isp.isp_reqidx, 7);
			KT_EXPECT_EQ(isp.isp_resodx, 7);
			continue;
		}
		KT_ASSERT_EQ(chip.inits, 1);
		KT_EXPECT_EQ(chip.init_op, 0x60);
		KT_EXPECT_EQ(chip.bad_address, 0);
		KT_EXPECT_EQ((int)isp.isp_state, (int)ISP_INITSTATE);
		KT_EXPECT_EQ(isp.isp_reqidx, 0);
		KT_EXPECT_EQ(isp.isp_reqodx, 0);
		KT_EXPECT_EQ(isp.isp_resodx, 0);
		KT_EXPECT_EQ(icb16(0), 1);
		KT_EXPECT_EQ(icb16(2), 0);
		KT_EXPECT_EQ(icb16(4), c.frmlen);
		KT_EXPECT_EQ(icb16(6), c.thr);
		KT_EXPECT_EQ(icb16(8), c.xchg);
		KT_EXPECT_EQ(icb16(10), c.hardaddr);
		KT_EXPECT_EQ(icb_name(12), 0x2100000000000011ull);
		KT_EXPECT_EQ(icb_name(20), (c.fwopt1 & 0x4000) ? c.wwnn : 0);
		KT_EXPECT_EQ(icb16(32), 3);
		KT_EXPECT_EQ(icb16(36), 64);
		KT_EXPECT_EQ(icb16(38), 256);
		KT_EXPECT_EQ(icb32(44), 0x12345678u);
		KT_EXPECT_EQ(icb32(48), 0u);
		KT_EXPECT_EQ(icb32(52), 0x0abcdef0u);
		KT_EXPECT_EQ(icb32(56), 0u);
		KT_EXPECT_EQ(icb16(88), 0);
		KT_EXPECT_EQ(icb16(90), 30);
		KT_EXPECT_EQ(icb32(92), c.fwopt1);
		KT_EXPECT_EQ(icb32(96), c.fwopt2);
		KT_EXPECT_EQ(icb32(100), c.fwopt3);
		// The rest of the scratch area cleared, the block's tail too.
		for (int o = 104; o < 128; o++)
			KT_EXPECT_EQ(chip.icb[o], 0);
		for (int o = 128; o < 172; o++)
			KT_EXPECT_EQ(chip.vp[o - 128], 0);
	}
	// No channel with a role: nothing is sent, the chip counts as set up.
	fresh_fc();
	isp.isp_type = ISP_HA_FC_2400;
	isp.isp_state = ISP_RESETSTATE;
	fcp.role = ISP_ROLE_NONE;
	fcp.isp_wwpn = 0x2100000000000011ull;
	isp_init(&isp);
	KT_EXPECT_EQ(chip.fwopts_set, 0);
	KT_EXPECT_EQ(chip.inits, 0);
	KT_EXPECT_EQ((int)isp.isp_state, (int)ISP_INITSTATE);
}

// The older chips' control block by firmware revision, chip and option,
// each boundary at and just past it.
KTEST(isp_fc_init, an_older_control_block_by_firmware_revision_and_option)
{
	static const struct {
		const char *what;
		uint8_t type, revision;
		uint8_t fw[3];
		int role;
		uint32_t confopts;
		uint16_t fwopt_in, xfwopt_in, zfwopt_in, hardloopid, maxalloc;
		uint16_t fail_op;
		// Expected: SET FIRMWARE OPTIONS' mailboxes 1 and 3, the block.
		int setopts;
		uint16_t m3;
		int inits;
		uint16_t fwopt, xfwopt, zfwopt, hardaddr, maxalloc_out;
		uint8_t idelay;
	} cases[] = {
	    {"2.26.0", ISP_HA_FC_2312, 0, {2, 26, 0}, ISP_ROLE_INITIATOR, 0, 0, 0, 0, 4, 256, 0,
	     0, 0, 1, 0x8101, 0x20, 0x8000, 4, 256, 0},
	    {"2.26.1", ISP_HA_FC_2312, 0, {2, 26, 1}, ISP_ROLE_INITIATOR, 0, 0, 0, 0, 4, 256, 0,
	     0x13, 0, 1, 0x8101, 0x20, 0x8000, 4, 256, 0},
	    {"3.16.0", ISP_HA_FC_2312, 0, {3, 16, 0}, ISP_ROLE_TARGET, 0, 0, 0, 0, 4, 256, 0,
	     0x13, 0, 1, 0x8131, 0x20, 0x8000, 4, 256, 0},
	    {"3.16.1 target", ISP_HA_FC_2312, 0, {3, 16, 1}, ISP_ROLE_TARGET, 0, 0, 0, 0, 4, 256, 0,
	     0x201b, 0x10, 1, 0x8131, 0x20, 0x8000, 4, 256, 0},
	    {"3.16.1 initiator", ISP_HA_FC_2312, 0, {3, 16, 1}, ISP_ROLE_INITIATOR, 0, 0, 0, 0, 4,
	     256, 0, 0x201b, 0, 1, 0x8101, 0x20, 0x8000, 4, 256, 0},
	    {"options refused", ISP_HA_FC_2312, 0, {3, 16, 1}, ISP_ROLE_INITIATOR, 0, 0, 0, 0, 4,
	     256, 0x38, 0, 0, 0, 0, 0, 0, 0, 0, 0},
	    {"2.2.5 no hard address", ISP_HA_FC_2200, 0, {2, 2, 5}, ISP_ROLE_INITIATOR, 0, 0, 0, 0,
	     4, 256, 0, 0, 0, 1, 0x8100, 0x20, 0, 4, 256, 0},
	    {"2.2.6 hard address", ISP_HA_FC_2200, 0, {2, 2, 6}, ISP_ROLE_INITIATOR, 0, 0, 0, 0,
	     4, 256, 0, 0, 0, 1, 0x8101, 0x20, 0, 4, 256, 0},
	    {"own id 125", ISP_HA_FC_2200, 0, {2, 2, 5}, ISP_ROLE_INITIATOR, ISP_CFG_OWNLOOPID, 0,
	     0, 0, 125, 256, 0, 0, 0, 1, 0x8101, 0x20, 0, 125, 256, 0},
	    {"own id 126", ISP_HA_FC_2200, 0, {2, 2, 5}, ISP_ROLE_INITIATOR, ISP_CFG_OWNLOOPID, 0,
	     0, 0, 126, 256, 0, 0, 0, 1, 0x8100, 0x20, 0, 0, 256, 0},
	    {"1.17.0 full login", ISP_HA_FC_2100, 5, {1, 17, 0}, ISP_ROLE_INITIATOR, 0, 0x0002, 0,
	     0, 4, 256, 0, 0, 0, 1, 0x2102, 0, 0, 4, 256, 0},
	    {"1.17.1", ISP_HA_FC_2100, 5, {1, 17, 1}, ISP_ROLE_INITIATOR, 0, 0x0002, 0, 0, 4, 256,
	     0, 0, 0, 1, 0x0102, 0, 0, 4, 256, 0},
	    {"2100 rev 4 unfair", ISP_HA_FC_2100, 4, {1, 17, 1}, ISP_ROLE_INITIATOR, 0, 0x0002, 0,
	     0, 4, 256, 0, 0, 0, 1, 0x0100, 0, 0, 4, 256, 0},
	    {"no full duplex", ISP_HA_FC_2100, 5, {1, 17, 1}, ISP_ROLE_INITIATOR, 0, 0x0004, 0, 0,
	     4, 256, 0, 0, 0, 1, 0x0100, 0, 0, 4, 256, 0},
	    {"maxalloc 0", ISP_HA_FC_2100, 5, {1, 17, 1}, ISP_ROLE_INITIATOR, 0, 0, 0, 0, 4, 0, 0,
	     0, 0, 1, 0x0100, 0, 0, 4, 16, 0},
	    {"maxalloc 1", ISP_HA_FC_2100, 5, {1, 17, 1}, ISP_ROLE_INITIATOR, 0, 0, 0, 0, 4, 1, 0,
	     0, 0, 1, 0x0100, 0, 0, 4, 1, 0},
	    {"target only", ISP_HA_FC_2100, 5, {1, 17, 1}, ISP_ROLE_TARGET, 0, 0, 0, 0, 4, 256, 0,
	     0, 0, 1, 0x0130, 0, 0, 4, 256, 0},
	    {"zio", ISP_HA_FC_2312, 0, {2, 26, 0}, ISP_ROLE_INITIATOR, 0, 0, 0x5, 0, 4, 256, 0, 0,
	     0, 1, 0x8101, 0x25, 0x8000, 4, 256, 10},
	    {"no zio", ISP_HA_FC_2312, 0, {2, 26, 0}, ISP_ROLE_INITIATOR, 0, 0, 0x4, 0, 4, 256, 0,
	     0, 0, 1, 0x8101, 0x20, 0x8000, 4, 256, 0},
	    {"1 Gb/s, 50 ohm", ISP_HA_FC_2312, 0, {2, 26, 0}, ISP_ROLE_INITIATOR, 0x10, 0, 0,
	     0x6000, 4, 256, 0, 0, 0, 1, 0x8101, 0x20, 0x2000, 4, 256, 0},
	    {"2 Gb/s", ISP_HA_FC_2312, 0, {2, 26, 0}, ISP_ROLE_INITIATOR, 0x20, 0, 0, 0, 4, 256, 0,
	     0, 0, 1, 0x8101, 0x20, 0x4000, 4, 256, 0},
	    {"point to point only", ISP_HA_FC_2312, 0, {2, 26, 0}, ISP_ROLE_INITIATOR, 2 << 2, 0,
	     0, 0, 4, 256, 0, 0, 0, 1, 0x8101, 0x10, 0x8000, 4, 256, 0},
	    {"topology 3", ISP_HA_FC_2312, 0, {2, 26, 0}, ISP_ROLE_INITIATOR, 3 << 2, 0, 0, 0, 4,
	     256, 0, 0, 0, 1, 0x8101, 0x00, 0x8000, 4, 256, 0},
	    {"init refused", ISP_HA_FC_2200, 0, {2, 2, 6}, ISP_ROLE_INITIATOR, 0, 0, 0, 0, 4, 256,
	     0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0},
	};
	for (const auto &c : cases) {
		fresh_fc();
		memset(scratch, 0, sizeof(scratch));
		isp.isp_type = c.type;
		isp.isp_revision = c.revision;
		isp.isp_state = ISP_RESETSTATE;
		isp.isp_fwrev[0] = c.fw[0];
		isp.isp_fwrev[1] = c.fw[1];
		isp.isp_fwrev[2] = c.fw[2];
		isp.isp_confopts = c.confopts;
		isp.isp_fc_framesize = 2048;
		isp.isp_fc_execthrottle = 16;
		isp.isp_reqidx = isp.isp_reqodx = isp.isp_resodx = 7;
		fcp.role = c.role;
		fcp.isp_fwoptions = c.fwopt_in;
		fcp.isp_xfwoptions = c.xfwopt_in;
		fcp.isp_zfwoptions = c.zfwopt_in;
		fcp.isp_hardloopid = c.hardloopid;
		fcp.isp_maxalloc = c.maxalloc;
		fcp.isp_wwpn = 0x2100000000000011ull;
		chip.fail_op = c.fail_op;
		isp_init(&isp);
		KT_EXPECT_EQ(chip.fwopts_set, c.setopts);
		KT_EXPECT_EQ(chip.fwopts_m3, c.m3);
		if (c.inits == 0) {
			KT_EXPECT_EQ(chip.inits, 0);
			KT_EXPECT_EQ((int)isp.isp_state, (int)ISP_RESETSTATE);
			KT_EXPECT_EQ(isp.isp_reqidx, 7);
			continue;
		}
		KT_ASSERT_EQ(chip.inits, 1);
		KT_EXPECT_EQ((int)isp.isp_state, (int)ISP_INITSTATE);
		KT_EXPECT_EQ(isp.isp_reqodx, 0);
		KT_EXPECT_EQ(isp.isp_resodx, 0);
		KT_EXPECT_EQ(icb16(2), c.fwopt);
		KT_EXPECT_EQ(icb16(6), c.maxalloc_out);
		KT_EXPECT_EQ(icb16(20), c.hardaddr);
		KT_EXPECT_EQ(chip.icb[23], 30);
		KT_EXPECT_EQ(icb16(60), 180);
		KT_EXPECT_EQ(icb16(64), c.xfwopt);
		KT_EXPECT_EQ(chip.icb[67], c.idelay);
		KT_EXPECT_EQ(icb16(68), c.zfwopt);
	}
}

// The bus reset and rescan requests answer by what the chip did, the log
// mask swaps, and a parallel SCSI chip knows none of the loop requests.
KTEST(isp_ioctl, reset_rescan_and_log_mask_answer_by_the_outcome)
{
	fresh_fc();
	KT_EXPECT_EQ(ioc(SCBUS_IOC_RESET, nullptr), 0);
	KT_EXPECT_EQ(chip.last[0], 0x18);
	fresh_fc();
	chip.fail_op = 0x18;
	KT_EXPECT_EQ(ioc(SCBUS_IOC_RESET, nullptr), EIO);
	KT_EXPECT_EQ(chip.last[0], 0x18);

	fresh_fc();
	isp.isp_dblev = 0x0123;
	int v = 0x0456;
	KT_EXPECT_EQ(ioc(ISP_IOC_SET_LOG_MASK, &v), 0);
	KT_EXPECT_EQ(v, 0x0123);
	KT_EXPECT_EQ(isp.isp_dblev, 0x0456);
	isp.isp_dblev = 0;

	fresh_fc();
	isp_fc_async(&isp, 0x8011);
	isp_fc_async(&isp, 0x8014);
	v = 1;
	KT_EXPECT_EQ(ioc(ISP_IOC_RESCAN, &v), ENXIO);
	v = -1;
	KT_EXPECT_EQ(ioc(ISP_IOC_RESCAN, &v), ENXIO);
	v = 0;
	KT_EXPECT_EQ(ioc(ISP_IOC_RESCAN, &v), 0);
	KT_EXPECT(entry_of(0x2100000000000002ull) != nullptr);
	fresh_fc();
	chip.fwstate = 0;	// never ready
	v = 0;
	KT_EXPECT_EQ(ioc(ISP_IOC_RESCAN, &v), EIO);

	fresh_fc();
	isp.isp_type = ISP_HA_SCSI_1040;
	int dummy = 0;
	KT_EXPECT_EQ(ioc(ISP_IOC_NAME_LIST, &dummy), EINVAL);
	KT_EXPECT_EQ(ioc(ISP_IOC_RESCAN, &dummy), ENOTTY);
	KT_EXPECT_EQ(ioc(ISP_IOC_SEND_LIP, &dummy), ENOTTY);
	KT_EXPECT_EQ(chip.last[0], 0);
}
