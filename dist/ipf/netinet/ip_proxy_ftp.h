// The FTP proxy: follows a translated control connection line by line,
// rewrites the addresses of PORT, 227 and 229, and opens the data
// connection in advance.

#ifndef DIST_IPF_NETINET_IP_PROXY_FTP_H
#define DIST_IPF_NETINET_IP_PROXY_FTP_H

#include "dist/ipf/netinet/ip_proxy.h"

constexpr int FTP_BUFSZ = 120;
constexpr int IPF_MINPORTLEN = 18;
constexpr int IPF_MIN227LEN = 39;
constexpr int IPF_MIN229LEN = 47;
constexpr int FTPXY_C_PASV = 1000;

// Line states of a side (fs_junk).
enum : int {
	FTPXY_JUNK_OK = 0,
	FTPXY_JUNK_BAD = 1,
	FTPXY_JUNK_EOL = 2,
	FTPXY_JUNK_CONT = 3,
};

// One direction of the control connection: [0] client to server.
struct ftp_side {
	char *fs_rptr;		// start of unprocessed data
	char *fs_wptr;		// end of data
	struct ifnet *fs_ifp;
	uint32_t fs_seq[2];	// first and next sequence number of the last payload taken
	int fs_len;
	int fs_junk;
	int fs_cmds;		// client: FTPXY_C_PASV after PASV; server: last reply code
	char fs_buf[FTP_BUFSZ];
};

struct ftp_info {
	int fx_passok;		// login dialogue; 0 once logged in
	int fx_incok;		// the client's last command was a login step
	struct ftp_side fx_side[2];
	// Where the line being handled starts, counted from this segment's
	// payload (negative when it began in an earlier segment), and what
	// the lines before it in the segment changed of its length.
	int fx_lineoff;
	int fx_inc;
};

extern int ippr_ftp_pasvrdr, ippr_ftp_forcepasv, ippr_ftp_pasvonly, ippr_ftp_insecure;
extern int ippr_ftp_debug;
extern struct frentry ftppxyfr;

int	ippr_ftp_init(void);
void	ippr_ftp_fini(void);
int	ippr_ftp_new(struct fr_info *, struct ap_session *, struct nat *);
int	ippr_ftp_in(struct fr_info *, struct ap_session *, struct nat *);
int	ippr_ftp_out(struct fr_info *, struct ap_session *, struct nat *);
int	ippr_ftp_atoi(const char **);

#endif
