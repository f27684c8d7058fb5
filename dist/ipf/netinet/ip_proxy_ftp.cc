// The FTP proxy: each direction of the control connection reassembled
// into lines, the login dialogue followed, and the three lines that carry
// a data-connection address (PORT, 227, 229) checked, rewritten for the
// translation and turned into a NAT session and a state entry for the
// connection the peer is about to open.

#include "dist/ipf/netinet/ip_proxy_ftp.h"
#include "dist/ipf/netinet/ip_nat.h"
#include "dist/ipf/netinet/ip_nat_impl.h"
#include "dist/ipf/netinet/ip_state.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/endian.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"
#include "lib/libkern/libkern.h"

int ippr_ftp_pasvrdr, ippr_ftp_forcepasv, ippr_ftp_pasvonly, ippr_ftp_insecure;
int ippr_ftp_debug;
struct frentry ftppxyfr;

namespace {

int ftp_proxy_init;
fr_tunable ftptune = {&ippr_ftp_debug, "ippr_ftp_debug", 0, 10, sizeof(ippr_ftp_debug), 0,
    nullptr};

inline bool
isdig(char c)
{
	return c >= '0' && c <= '9';
}

inline bool
isalpha_(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline char
toup(char c)
{
	return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

const char *
addr_text(uint32_t a, char *buf, size_t len)
{
	const uint32_t h = ntohl(a);
	snprintf(buf, len, "%u.%u.%u.%u", h >> 24, (h >> 16) & 0xff, (h >> 8) & 0xff, h & 0xff);
	return buf;
}

// The LF of the first CR LF in len bytes, or null.
const char *
find_lf(const char *s, int len)
{
	for (int i = 0; i + 1 < len; i++)
		if (s[i] == '\r' && s[i + 1] == '\n')
			return s + i + 1;
	return nullptr;
}

// The CR LF after a parsed line: skips one closing character, steps
// back over a lone LF, and gives the end of the line or null.
const char *
line_end(const char *s, const char *end, const char *skip)
{
	for (; *skip != '\0'; skip++)
		if (s < end && *s == *skip)
			s++;
	if (s < end && *s == '\n')
		s--;
	if (s + 1 < end && s[0] == '\r' && s[1] == '\n')
		return s + 2;
	return nullptr;
}

// Replaces the line at the current line offset: old bytes by new, the
// bytes after it moved by the difference. A line that began in an
// earlier segment can only be mended when what was already sent agrees
// with the new line.
int
ftp_rewrite(fr_info *fin, ftp_info *ftp, const char *oldl, int oldlen, const char *newl,
    int newlen)
{
	struct mbuf *m = fin->fin_mbuf;
	const uint8_t *tcp = fin->fin_payload;
	const int ipoff = (int)((uint8_t *)fin->fin_iphdr - mtod(m, uint8_t *));
	const int moff = ipoff + fin->fin_iphlen + (tcp[12] >> 4) * 4;
	int start = 0;
	if (ftp->fx_lineoff < 0) {
		start = -ftp->fx_lineoff;
		if (start > oldlen || start > newlen || memcmp(oldl, newl, (size_t)start) != 0)
			return -1;
	}
	return appr_replace(fin, moff + ftp->fx_inc + ftp->fx_lineoff + start, oldlen - start,
	    newl + start, newlen - start);
}

// A line's end: just past its LF, or the end of the data.
char *
past_lf(char *s, char *end)
{
	while (s < end && *s != '\n')
		s++;
	return s < end ? s + 1 : end;
}

// Number pairs first..first+count-1 of a PORT or 227 line; who names
// the line in the diagnostics.
bool
ftp_pairs(const char **s, const char *who, int first, int count, uint32_t *out)
{
	for (int i = 0; i < count; i++) {
		out[i] = (uint32_t)ippr_ftp_atoi(s);
		if (*s == nullptr) {
			if (ippr_ftp_debug > 1)
				printf("%s:ippr_ftp_atoi(%d) failed\n", who, first + i);
			return false;
		}
	}
	return true;
}

int
ippr_ftp_port(fr_info *fin, nat *n, ftp_info *ftp, int dlen)
{
	ftp_side *f = &ftp->fx_side[0];
	const char *line = f->fs_rptr, *end = f->fs_wptr;
	char tb[16];
	if (dlen < IPF_MINPORTLEN) {
		if (ippr_ftp_debug > 1)
			printf("ippr_ftp_port:dlen(%d) < IPF_MINPORTLEN\n", dlen);
		return 0;
	}
	const char *s = line + 5;
	uint32_t pr[2];
	if (!ftp_pairs(&s, "ippr_ftp_port", 1, 2, pr))
		return 0;
	const uint32_t a = htonl(pr[0] << 16 | pr[1]);
	const uint32_t want = n->nat_dir == NAT_OUTBOUND ? n->nat_inip[0] : n->nat_oip[0];
	if (a != want) {
		if (ippr_ftp_debug > 0)
			printf("ippr_ftp_port:%s != nat->nat_inip\n", addr_text(a, tb, sizeof(tb)));
		return appr_result(APR_END, 0);
	}
	uint32_t port;
	if (!ftp_pairs(&s, "ippr_ftp_port", 3, 1, &port))
		return 0;
	const char *le = line_end(s - 1, end, ")");
	if (le == nullptr) {
		if (ippr_ftp_debug > 1)
			printf("ippr_ftp_port:missing %s\n", "cr-lf");
		return 0;
	}
	if (port < 1024) {
		if (ippr_ftp_debug > 0)
			printf("ippr_ftp_port:sp(%d) < 1024\n", port);
		return 0;
	}
	struct ip *ip = (struct ip *)fin->fin_iphdr;
	const uint32_t na = ntohl(n->nat_dir == NAT_OUTBOUND ? ip->ip_src.s_addr : n->nat_oip[0]);
	char newbuf[64];
	const int nlen = snprintf(newbuf, sizeof(newbuf), "%s %u,%u,%u,%u,%u,%u\r\n", "PORT",
	    na >> 24, (na >> 16) & 0xff, (na >> 8) & 0xff, na & 0xff, port >> 8, port & 0xff);
	const int olen = (int)(le - line);
	const int inc = nlen - olen;
	if (inc + ip->ip_len > 65535) {
		if (ippr_ftp_debug > 0)
			printf("ippr_ftp_port:inc(%d) + ip->ip_len > 65535\n", inc);
		return 0;
	}
	if (ftp_rewrite(fin, ftp, line, olen, newbuf, nlen) != 0)
		return 0;

	appr_syn d;
	d.fi = *fin;
	d.fi.fin_sum.ps_flags |= FIF_NOCOUNT;
	d.fi.fin_data[0] = (uint16_t)port;
	d.fi.fin_data[1] = (uint16_t)(fin->fin_data[1] - 1);
	if (appr_synlookup(&d.fi, n, NAT_TCP) == nullptr) {
		const bool out = n->nat_dir == NAT_OUTBOUND;
		appr_syn_begin(&d, fin, n, &ftppxyfr, (uint16_t)port, 0, 0, out ? n->nat_inip[0] : n->nat_oip[0],
		    fin->fin_sum.ps_dst[0]);
		appr_syn_open(&d, n, NAT_TCP | NAT_WILDDPORT, SE_WILD_DPORT);
		appr_syn_end(&d, fin);
	}
	return inc;
}

int
ippr_ftp_pasvreply(fr_info *fin, nat *n, ftp_info *ftp, const char *line, int olen,
    const char *newl, int nlen, uint32_t port, uint32_t data_ip)
{
	struct ip *ip = (struct ip *)fin->fin_iphdr;
	const int inc = nlen - olen;
	if (inc + ip->ip_len > 65535) {
		if (ippr_ftp_debug > 0)
			printf("ippr_ftp_pasv:inc(%d) + ip->ip_len > 65535\n", inc);
		return 0;
	}
	if (ftp_rewrite(fin, ftp, line, olen, newl, nlen) != 0)
		return 0;
	uint32_t flags = (uint32_t)NAT_TCP | (uint32_t)SE_WILD_SPORT;
	if (ippr_ftp_pasvrdr != 0 && ftp->fx_side[1].fs_ifp != nullptr)
		flags |= SE_WILD_DPORT;
	appr_syn d;
	d.fi = *fin;
	d.fi.fin_sum.ps_flags |= FIF_NOCOUNT;
	d.fi.fin_data[0] = 0;
	d.fi.fin_data[1] = (uint16_t)port;
	if (appr_synlookup(&d.fi, n, flags) != nullptr)
		return inc;
	const bool out = n->nat_dir == NAT_OUTBOUND;
	appr_syn_begin(&d, fin, n, &ftppxyfr, 0, (uint16_t)port, 0, out ? n->nat_inip[0] : n->nat_oip[0],
	    out ? data_ip : n->nat_outip[0]);
	appr_syn_open(&d, n, flags, flags);
	appr_syn_end(&d, fin);
	return inc;
}

int
ippr_ftp_pasv(fr_info *fin, nat *n, ftp_info *ftp, int dlen)
{
	ftp_side *f = &ftp->fx_side[1];
	const char *line = f->fs_rptr, *end = f->fs_wptr;
	char tb[16];
	if (ippr_ftp_forcepasv != 0 && ftp->fx_side[0].fs_cmds != FTPXY_C_PASV) {
		if (ippr_ftp_debug > 0)
			printf("ippr_ftp_pasv:ftps_cmds(%d) != FTPXY_C_PASV\n", ftp->fx_side[0].fs_cmds);
		return 0;
	}
	if (dlen < IPF_MIN227LEN) {
		if (ippr_ftp_debug > 1)
			printf("ippr_ftp_pasv:dlen(%d) < IPF_MIN227LEN\n", dlen);
		return 0;
	}
	// The words after the code are free text; servers differ in case.
	if (strncasecmp(line, "227 Entering Passive Mod", 24) != 0) {
		if (ippr_ftp_debug > 0)
			printf("ippr_ftp_pasv:%d reply wrong\n", 227);
		return 0;
	}
	// The numbers belong to this line: the search for them stops at its
	// end, not in the next line or the stale bytes behind the data.
	const char *eol = find_lf(line, (int)(end - line));
	if (eol == nullptr)
		return 0;
	const char *s = line + 24;
	bool brackets = false;
	while (s < eol && !isdig(*s)) {
		if (*s == '(')
			brackets = true;
		s++;
	}
	uint32_t pr[2];
	if (!ftp_pairs(&s, "ippr_ftp_pasv", 1, 2, pr))
		return 0;
	const uint32_t a = htonl(pr[0] << 16 | pr[1]);
	const uint32_t want = n->nat_dir == NAT_INBOUND ? n->nat_inip[0] : n->nat_oip[0];
	if (a != want) {
		if (ippr_ftp_debug > 0)
			printf("ippr_ftp_pasv:%s != nat->nat_oip\n", addr_text(a, tb, sizeof(tb)));
		return 0;
	}
	uint32_t port;
	if (!ftp_pairs(&s, "ippr_ftp_pasv", 3, 1, &port))
		return 0;
	const char *le = line_end(s - 1, end, ").");
	if (le == nullptr) {
		if (ippr_ftp_debug > 1)
			printf("ippr_ftp_pasv:missing %s", "cr-lf\n");
		return 0;
	}
	const uint32_t data_ip = n->nat_dir == NAT_INBOUND ? n->nat_outip[0] : a;
	const uint32_t h = ntohl(data_ip);
	char newbuf[80];
	const int nlen = snprintf(newbuf, sizeof(newbuf), "%s %s%u,%u,%u,%u,%u,%u%s\r\n",
	    "227 Entering Passive Mode", brackets ? "(" : "", h >> 24, (h >> 16) & 0xff,
	    (h >> 8) & 0xff, h & 0xff, port >> 8, port & 0xff, brackets ? ")" : "");
	return ippr_ftp_pasvreply(fin, n, ftp, line, (int)(le - line), newbuf, nlen, port, data_ip);
}

int
ippr_ftp_epsv(fr_info *fin, nat *n, ftp_info *ftp, int dlen)
{
	ftp_side *f = &ftp->fx_side[1];
	const char *line = f->fs_rptr, *end = f->fs_wptr;
	if (dlen < IPF_MIN229LEN || strncasecmp(line, "229 Entering Extended Passive Mod", 33) != 0)
		return 0;
	const char *eol = find_lf(line, (int)(end - line));
	if (eol == nullptr)
		return 0;
	const char *s = line + 33;
	while (s < eol && !isdig(*s))
		s++;
	if (s == eol)
		return 0;
	uint32_t port = 0;
	while (s < end && isdig(*s))
		port = (port * 10 + (uint32_t)(*s++ - '0')) & 0xffff;
	if (s >= end)
		return 0;
	const char *le = line_end(s, end, "|)");
	if (le == nullptr)
		return 0;
	char newbuf[64];
	const int nlen = snprintf(newbuf, sizeof(newbuf), "%s (|||%u|)\r\n",
	    "229 Entering Extended Passive Mode", port);
	struct ip *ip = (struct ip *)fin->fin_iphdr;
	return ippr_ftp_pasvreply(fin, n, ftp, line, (int)(le - line), newbuf, nlen, port,
	    ip->ip_src.s_addr);
}

int
ippr_ftp_client(fr_info *fin, nat *n, ftp_info *ftp, int dlen)
{
	ftp_side *f = &ftp->fx_side[0];
	char cmd[6] = {};
	for (int i = 0; i < 5 && i < dlen; i++)
		cmd[i] = toup(f->fs_rptr[i]);
	ftp->fx_incok = 0;
	int inc = 0;
	if (strcmp(cmd, "USER ") == 0 || strcmp(cmd, "XAUT ") == 0) {
		ftp->fx_passok = (ftp->fx_passok == 7 || ftp->fx_passok == 9) ? 12 : 2;
		ftp->fx_incok = 1;
	} else if (strcmp(cmd, "AUTH ") == 0) {
		ftp->fx_passok = 6;
		ftp->fx_incok = 1;
	} else if (strcmp(cmd, "PASS ") == 0 && (ftp->fx_passok == 3 || ftp->fx_passok == 13)) {
		ftp->fx_passok++;
		ftp->fx_incok = 1;
	} else if (strcmp(cmd, "ADAT ") == 0 && ftp->fx_passok == 7) {
		ftp->fx_passok = 8;
		ftp->fx_incok = 1;
	} else if (strcmp(cmd, "ACCT ") == 0 && (ftp->fx_passok == 5 || ftp->fx_passok == 15)) {
		ftp->fx_passok = 10;
		ftp->fx_incok = 1;
	} else if (strcmp(cmd, "PORT ") == 0 && ippr_ftp_pasvonly == 0 &&
	    (ftp->fx_passok == 0 || ippr_ftp_insecure != 0))
		inc = ippr_ftp_port(fin, n, ftp, dlen);
	f->fs_rptr = past_lf(f->fs_rptr, f->fs_wptr);
	return inc;
}

int
ippr_ftp_server(fr_info *fin, nat *n, ftp_info *ftp, int dlen)
{
	ftp_side *f = &ftp->fx_side[1];
	const char *r = f->fs_rptr;
	int inc = 0;
	if (*r != ' ' && dlen >= 4 && isdig(r[0]) && isdig(r[1]) && isdig(r[2])) {
		const bool pasv = strncmp(r, "227 ", 4) == 0, epsv = strncmp(r, "229 ", 4) == 0;
		if (ftp->fx_passok == 0 || (ippr_ftp_insecure != 0 && (pasv || epsv))) {
			if (pasv)
				inc = ippr_ftp_pasv(fin, n, ftp, dlen);
			else if (epsv)
				inc = ippr_ftp_epsv(fin, n, ftp, dlen);
		} else if (*r == '4' || *r == '5')
			ftp->fx_passok = 1;
		else if (ftp->fx_incok != 0) {
			const int p = ftp->fx_passok;
			if (*r == '3')
				ftp->fx_passok = p == 10 ? 0 : p + 1;
			else if (*r == '2')
				ftp->fx_passok = (p == 2 || p == 4 || p == 10 || p == 12 || p == 14) ? 0 : p + 3;
		}
	}
	ftp->fx_incok = 0;
	f->fs_rptr = past_lf(f->fs_rptr, f->fs_wptr);
	return inc;
}

int
ippr_ftp_client_valid(ftp_side *f, const char *buf, int len)
{
	if (f->fs_junk == FTPXY_JUNK_BAD)
		return FTPXY_JUNK_BAD;
	if (len < 5) {
		if (ippr_ftp_debug > 3)
			printf("ippr_ftp_client_valid:i(%d) < 5\n", len);
		return FTPXY_JUNK_EOL;
	}
	const char *s = buf;
	bool ok = isalpha_(s[0]) && isalpha_(s[1]) && isalpha_(s[2]);
	if (ok) {
		if (isalpha_(s[3]))
			ok = s[4] == '\r' || s[4] == ' ';
		else
			ok = s[3] == '\r' || s[3] == ' ';
	}
	if (!ok) {
		if (ippr_ftp_debug > 3)
			printf("%s:bad:junk %d len %d/%d c 0x%x buf [%*.*s]\n", "ippr_ftp_client_valid",
			    f->fs_junk, len, len, (u_int)(uint8_t)s[0], len, len, buf);
		return FTPXY_JUNK_BAD;
	}
	if (find_lf(buf, len) == nullptr)
		return FTPXY_JUNK_EOL;
	char cmd[5];
	for (int i = 0; i < 4; i++)
		cmd[i] = toup(s[i]);
	cmd[4] = '\0';
	f->fs_cmds = strcmp(cmd, "PASV") == 0 ? FTPXY_C_PASV : 0;
	return FTPXY_JUNK_OK;
}

// Inside a multi-line reply an incomplete line keeps the reply's state:
// the line is judged again once its end arrives.
int
ippr_ftp_server_valid(ftp_side *f, const char *buf, int len)
{
	if (f->fs_junk == FTPXY_JUNK_BAD)
		return FTPXY_JUNK_BAD;
	const bool cont = f->fs_junk == FTPXY_JUNK_CONT;
	if (len < 5) {
		if (ippr_ftp_debug > 3)
			printf("ippr_ftp_servert_valid:i(%d) < 5\n", len);
		return cont ? FTPXY_JUNK_CONT : FTPXY_JUNK_EOL;
	}
	const char *s = buf;
	const bool lf = find_lf(buf, len) != nullptr;
	if (s[0] == ' ') {
		if (!lf)
			return cont ? FTPXY_JUNK_CONT : FTPXY_JUNK_EOL;
		return cont ? FTPXY_JUNK_CONT : FTPXY_JUNK_OK;
	}
	if (isdig(s[0]) && isdig(s[1]) && isdig(s[2])) {
		if (s[3] == '-')
			return FTPXY_JUNK_CONT;
		if (s[3] == ' ') {
			if (!lf) {
				if (ippr_ftp_debug > 3)
					printf("ippr_ftp_server_valid:junk after cmd[%*.*s]\n", len, len, buf);
				return cont ? FTPXY_JUNK_CONT : FTPXY_JUNK_EOL;
			}
			f->fs_cmds = (s[0] - '0') * 100 + (s[1] - '0') * 10 + (s[2] - '0');
			return FTPXY_JUNK_OK;
		}
	}
	if (cont)
		return FTPXY_JUNK_CONT;
	if (ippr_ftp_debug > 3)
		printf("%s:bad:junk %d len %d/%d c 0x%x buf [%*.*s]\n", "ippr_ftp_server_valid",
		    f->fs_junk, len, len, (u_int)(uint8_t)s[0], len, len, buf);
	return FTPXY_JUNK_BAD;
}

int
ippr_ftp_valid(ftp_info *ftp, int rv, const char *buf, int len)
{
	ftp_side *f = &ftp->fx_side[rv];
	return rv == 0 ? ippr_ftp_client_valid(f, buf, len) : ippr_ftp_server_valid(f, buf, len);
}

inline uint32_t
sext(int16_t v)
{
	return (uint32_t)(int32_t)v;
}

int
ippr_ftp_process(fr_info *fin, nat *n, ftp_info *ftp, int rv)
{
	ap_session *aps = (ap_session *)n->nat_aps;
	ftp_side *s = &ftp->fx_side[rv], *t = &ftp->fx_side[1 - rv];
	struct mbuf *m = fin->fin_mbuf;
	const uint8_t *tcp = fin->fin_payload;
	const int ipoff = (int)((uint8_t *)fin->fin_iphdr - mtod(m, uint8_t *));
	const int moff = ipoff + fin->fin_iphlen + (tcp[12] >> 4) * 4;
	const int len = fin->fin_pktlen - fin->fin_iphlen - (tcp[12] >> 4) * 4;
	const uint32_t seq = be32dec(tcp + 4), ack = be32dec(tcp + 8);
	const uint8_t flags = tcp[13];

	if (len == 0 && (flags & (TH_SYN | TH_ACK)) == (TH_SYN | TH_ACK)) {
		s->fs_seq[0] = seq + 1;
		t->fs_seq[0] = ack;
		return 0;
	}
	if (len < 0)
		return 0;

	uint32_t seqoff, ackoff;
	if (rv == 0) {
		const int sel = aps->aps_sel[1], sel2 = aps->aps_sel[0];
		seqoff = sext(aps->aps_seqoff[sel]);
		if (seq + seqoff < aps->aps_seqmin[sel])
			seqoff = sext(aps->aps_seqoff[1 - sel]);
		ackoff = sext(aps->aps_ackoff[sel2]);
		if (ack + ackoff < aps->aps_ackmin[sel2])
			ackoff = sext(aps->aps_ackoff[1 - sel2]);
	} else {
		const int sel = aps->aps_sel[0], sel2 = aps->aps_sel[1];
		seqoff = sext(aps->aps_ackoff[sel]);
		if (seq + seqoff < aps->aps_ackmin[sel])
			seqoff = sext(aps->aps_ackoff[1 - sel]);
		ackoff = sext(aps->aps_seqoff[sel2]);
		if ((int32_t)ackoff > 0 && ack + ackoff < aps->aps_seqmin[sel2])
			ackoff = sext(aps->aps_seqoff[1 - sel2]);
	}

	if (t->fs_seq[0] == 0)
		t->fs_seq[0] = ack;
	else if (ackoff != 0) {
		const bool at0 = t->fs_seq[0] + ackoff == ack || t->fs_seq[0] == ack + ackoff;
		const bool at1 = t->fs_seq[1] + ackoff == ack || t->fs_seq[1] == ack + ackoff;
		if (!at0 && at1)
			t->fs_seq[0] = ack - ackoff;
	} else if (ack == t->fs_seq[1] && ack != t->fs_seq[0])
		t->fs_seq[0] = ack;

	if (len == 0) {
		if (t->fs_seq[0] + ackoff != ack)
			return appr_result(APR_BLOCK, 0);
		if ((flags & TH_FIN) == 0) {
			s->fs_len = 0;
			return 0;
		}
		if (seq != s->fs_seq[1])
			return appr_result(APR_BLOCK, 0);
		// Kept in the sender's own numbers, as for data: the offset is
		// applied where the peer's acknowledgement is compared.
		s->fs_seq[0] = seq;
		s->fs_seq[1] = seq + 1;
		s->fs_len = 0;
		return 0;
	}

	if (seq != s->fs_seq[0] && seq != s->fs_seq[1] && seq + (uint32_t)len != s->fs_seq[0] &&
	    seq + (uint32_t)len != s->fs_seq[1])
		return appr_result(APR_BLOCK, 0);
	s->fs_seq[0] = seq;
	s->fs_seq[1] = seq + (uint32_t)len;
	s->fs_len = len;
	ftp->fx_inc = 0;

	// Payload offset of fs_buf[0]: buffered bytes came before this segment.
	int base = -(int)(s->fs_wptr - s->fs_buf);
	int done = 0;
	while (done < len) {
		if (s->fs_wptr == s->fs_buf + FTP_BUFSZ) {
			// A line that does not fit the buffer is junk up to its end.
			base += FTP_BUFSZ;
			s->fs_rptr = s->fs_wptr = s->fs_buf;
			if (s->fs_junk != FTPXY_JUNK_CONT)
				s->fs_junk = FTPXY_JUNK_BAD;
		}
		const int room = (int)(s->fs_buf + FTP_BUFSZ - s->fs_wptr);
		const int nb = MIN(len - done, room);
		m_copydata(m, moff + ftp->fx_inc + done, nb, s->fs_wptr);
		s->fs_wptr += nb;
		done += nb;
		bool skipped;
		do {
			skipped = false;
			if (s->fs_junk != FTPXY_JUNK_OK && s->fs_wptr > s->fs_rptr)
				s->fs_junk = ippr_ftp_valid(ftp, rv, s->fs_rptr,
				    (int)(s->fs_wptr - s->fs_rptr));
			while (s->fs_junk == FTPXY_JUNK_OK && s->fs_wptr > s->fs_rptr) {
				const int dl = (int)(s->fs_wptr - s->fs_rptr);
				s->fs_junk = ippr_ftp_valid(ftp, rv, s->fs_rptr, dl);
				if (s->fs_junk != FTPXY_JUNK_OK)
					break;
				ftp->fx_lineoff = base + (int)(s->fs_rptr - s->fs_buf);
				const int r = rv == 0 ? ippr_ftp_client(fin, n, ftp, dl) :
				    ippr_ftp_server(fin, n, ftp, dl);
				if (((uint32_t)r >> 16) != 0)
					return r;
				ftp->fx_inc += (int16_t)(r & 0xffff);
			}
			if (s->fs_cmds == 0 && s->fs_junk == FTPXY_JUNK_BAD)
				return appr_result(APR_END, 0);
			if (s->fs_junk != FTPXY_JUNK_OK && s->fs_wptr > s->fs_rptr) {
				const char *lf = find_lf(s->fs_rptr, (int)(s->fs_wptr - s->fs_rptr));
				if (lf != nullptr) {
					s->fs_rptr = (char *)lf + 1;
					if (s->fs_junk != FTPXY_JUNK_CONT)
						s->fs_junk = FTPXY_JUNK_OK;
					skipped = true;
				}
			}
			const int left = (int)(s->fs_wptr - s->fs_rptr);
			base += (int)(s->fs_rptr - s->fs_buf);
			if (left > 0 && s->fs_rptr != s->fs_buf)
				memmove(s->fs_buf, s->fs_rptr, (size_t)left);
			s->fs_rptr = s->fs_buf;
			s->fs_wptr = s->fs_buf + left;
		} while (skipped);
	}
	if ((flags & TH_FIN) != 0)
		s->fs_seq[1]++;
	return appr_result(APR_CONTINUE, ftp->fx_inc);
}

}  // namespace

int
ippr_ftp_atoi(const char **ptr)
{
	const char *s = *ptr;
	uint32_t a = 0, b = 0;
	char c;
	while ((c = *s++) != '\0' && isdig(c))
		a = (a * 10 + (uint32_t)(c - '0')) & 0xff;
	if (c != ',') {
		*ptr = nullptr;
		return 0;
	}
	while ((c = *s++) != '\0' && isdig(c))
		b = (b * 10 + (uint32_t)(c - '0')) & 0xff;
	*ptr = s;
	return (int)(a << 8 | b);
}

int
ippr_ftp_init(void)
{
	appr_initfr(&ftppxyfr, FRF_IN | FRF_KEEPSTATE | FRF_QUICK | FRF_PASS, &ftp_proxy_init);
	(void)fr_addipftune(&ftptune);
	return 0;
}

void
ippr_ftp_fini(void)
{
	(void)fr_delipftune(&ftptune);
	appr_finifr(&ftppxyfr, &ftp_proxy_init);
}

int
ippr_ftp_new(fr_info *, ap_session *aps, nat *)
{
	ftp_info *ftp = (ftp_info *)kmem_zalloc(sizeof(*ftp), KM_NOSLEEP);
	if (ftp == nullptr)
		return -1;
	aps->aps_data = ftp;
	aps->aps_psiz = (int32_t)sizeof(*ftp);
	ftp->fx_passok = 1;
	for (ftp_side &f : ftp->fx_side)
		f.fs_rptr = f.fs_wptr = f.fs_buf;
	return 0;
}

int
ippr_ftp_out(fr_info *fin, ap_session *aps, nat *n)
{
	ftp_info *ftp = (ftp_info *)aps->aps_data;
	if (ftp == nullptr)
		return 0;
	const int rv = n->nat_dir == NAT_OUTBOUND ? 0 : 1;
	ftp_side *f = &ftp->fx_side[n->nat_dir == NAT_OUTBOUND ? 1 : 0];
	if (f->fs_ifp == nullptr)
		f->fs_ifp = fin->fin_iface;
	return ippr_ftp_process(fin, n, ftp, rv);
}

int
ippr_ftp_in(fr_info *fin, ap_session *aps, nat *n)
{
	ftp_info *ftp = (ftp_info *)aps->aps_data;
	if (ftp == nullptr)
		return 0;
	const int rv = n->nat_dir == NAT_OUTBOUND ? 1 : 0;
	ftp_side *f = &ftp->fx_side[n->nat_dir == NAT_OUTBOUND ? 0 : 1];
	if (f->fs_ifp == nullptr)
		f->fs_ifp = fin->fin_iface;
	return ippr_ftp_process(fin, n, ftp, rv);
}
