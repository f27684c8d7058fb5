// The Bluetooth protocol family: its domain record and protocol switch,
// the stack's lock, the socket-address check and the net.bluetooth
// tunables.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/socket.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/sysctl.h"
#include "sys/socketvar.h"
#include "lib/libkern/libkern.h"
#include "netbt/bluetooth.h"
#include "netbt/hci.h"
#include "netbt/l2cap.h"
#include "netbt/rfcomm.h"
#include "netbt/sco.h"

MALLOC_DEFINE(M_BLUETOOTH, "Bluetooth", "Bluetooth system memory");

kmutex_t *bt_lock;

int hci_sendspace = 259;
int hci_recvspace = 4096;
int hci_acl_expiry = 10;
int hci_memo_expiry = 600;
int hci_eventq_max = 20;
int hci_aclrxq_max = 50;
int hci_scorxq_max = 50;
int l2cap_sendspace = 4096;
int l2cap_recvspace = 4096;
int l2cap_response_timeout = 30;
int l2cap_response_extended_timeout = 180;
int rfcomm_sendspace = 4096;
int rfcomm_recvspace = 4096;
int rfcomm_mtu_default = 127;
int rfcomm_ack_timeout = 20;
int rfcomm_mcc_timeout = 20;
int sco_sendspace = 4096;
int sco_recvspace = 4096;

void
bt_init(void)
{
	bt_lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
}

bool
bdaddr_any(const bdaddr_t *a)
{
	for (int i = 0; i < 6; i++)
		if (a->b[i] != 0)
			return false;
	return true;
}

int
bt_addr_check(const struct sockaddr_bt *sa)
{
	if (sa->bt_len != sizeof(struct sockaddr_bt))
		return EINVAL;
	if (sa->bt_family != AF_BLUETOOTH)
		return EAFNOSUPPORT;
	return 0;
}

int
bt_sockaddr_in(struct mbuf *nam, struct sockaddr_bt *out)
{
	if (nam == nullptr || nam->m_len < 2)
		return EINVAL;
	memset(out, 0, sizeof(*out));
	m_copydata(nam, 0, nam->m_len < (int)sizeof(*out) ? nam->m_len : (int)sizeof(*out), out);
	if (nam->m_len != (int)sizeof(*out))
		return EINVAL;
	return bt_addr_check(out);
}

void
bt_sockaddr_out(struct mbuf *nam, const struct sockaddr_bt *sa)
{
	memcpy(mtod(nam, struct sockaddr_bt *), sa, sizeof(*sa));
	nam->m_len = sizeof(*sa);
}

void
bt_socket_lock(struct socket *so)
{
	if (so->so_lock == nullptr) {
		mutex_obj_hold(bt_lock);
		so->so_lock = bt_lock;
		mutex_enter(bt_lock);
	}
	KASSERT(solocked(so));
}

namespace {

int
hci_usrreq_wrapper(struct socket *so, int req, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct lwp *l)
{
	return hci_usrreq(so, req, m, nam, control, l);
}

int
hci_ctloutput_wrapper(int op, struct socket *so, struct sockopt *sopt)
{
	return hci_ctloutput(op, so, sopt);
}

int
sco_usrreq_wrapper(struct socket *so, int req, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct lwp *l)
{
	return sco_usrreq(so, req, m, nam, control, l);
}

int
sco_ctloutput_wrapper(int op, struct socket *so, struct sockopt *sopt)
{
	return sco_ctloutput(op, so, sopt);
}

int
l2cap_usrreq_wrapper(struct socket *so, int req, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct lwp *l)
{
	return l2cap_usrreq(so, req, m, nam, control, l);
}

int
l2cap_ctloutput_wrapper(int op, struct socket *so, struct sockopt *sopt)
{
	return l2cap_ctloutput(op, so, sopt);
}

int
rfcomm_usrreq_wrapper(struct socket *so, int req, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct lwp *l)
{
	return rfcomm_usrreq(so, req, m, nam, control, l);
}

int
rfcomm_ctloutput_wrapper(int op, struct socket *so, struct sockopt *sopt)
{
	return rfcomm_ctloutput(op, so, sopt);
}

const struct protosw btsw[] = {
    {SOCK_RAW, &btdomain, BTPROTO_HCI, PR_ATOMIC | PR_ADDR, nullptr, nullptr, nullptr,
	hci_ctloutput_wrapper, hci_usrreq_wrapper, hci_init, nullptr, nullptr, nullptr},
    {SOCK_SEQPACKET, &btdomain, BTPROTO_SCO, PR_ATOMIC | PR_CONNREQUIRED | PR_LISTEN, nullptr,
	nullptr, nullptr, sco_ctloutput_wrapper, sco_usrreq_wrapper, nullptr, nullptr, nullptr,
	nullptr},
    {SOCK_SEQPACKET, &btdomain, BTPROTO_L2CAP, PR_ATOMIC | PR_CONNREQUIRED | PR_LISTEN,
	nullptr, nullptr, nullptr, l2cap_ctloutput_wrapper, l2cap_usrreq_wrapper, l2cap_init,
	nullptr, nullptr, nullptr},
    {SOCK_STREAM, &btdomain, BTPROTO_RFCOMM, PR_CONNREQUIRED | PR_WANTRCVD | PR_LISTEN,
	nullptr, nullptr, nullptr, rfcomm_ctloutput_wrapper, rfcomm_usrreq_wrapper, rfcomm_init,
	nullptr, nullptr, nullptr},
};

} // namespace

struct domain btdomain = {AF_BLUETOOTH, "bluetooth", bt_init, nullptr, nullptr, btsw,
    btsw + __arraycount(btsw), nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, {nullptr, nullptr}, {nullptr}, {}, 0, 0, {nullptr}};
DOMAIN_DEFINE(btdomain);

SYSCTL_SETUP(sysctl_net_bluetooth_setup, "net.bluetooth")
{
	enum { NET = 4, BLUETOOTH = 31 };
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net", nullptr,
	    nullptr, 0, nullptr, 0, NET, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "bluetooth",
	    nullptr, nullptr, 0, nullptr, 0, NET, BLUETOOTH, CTL_EOL);
	static const struct {
		const char *name;
		int num;
	} subs[] = {{"hci", 1}, {"l2cap", 2}, {"rfcomm", 3}, {"sco", 4}};
	for (const auto &s : subs)
		sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, s.name,
		    nullptr, nullptr, 0, nullptr, 0, NET, BLUETOOTH, s.num, CTL_EOL);
	static const struct {
		int sub;
		const char *name;
		int *var;
	} leaves[] = {
	    {1, "sendspace", &hci_sendspace},
	    {1, "recvspace", &hci_recvspace},
	    {1, "acl_expiry", &hci_acl_expiry},
	    {1, "memo_expiry", &hci_memo_expiry},
	    {1, "eventq_max", &hci_eventq_max},
	    {1, "aclrxq_max", &hci_aclrxq_max},
	    {1, "scorxq_max", &hci_scorxq_max},
	    {2, "sendspace", &l2cap_sendspace},
	    {2, "recvspace", &l2cap_recvspace},
	    {2, "rtx", &l2cap_response_timeout},
	    {2, "ertx", &l2cap_response_extended_timeout},
	    {3, "sendspace", &rfcomm_sendspace},
	    {3, "recvspace", &rfcomm_recvspace},
	    {3, "mtu_default", &rfcomm_mtu_default},
	    {3, "ack_timeout", &rfcomm_ack_timeout},
	    {3, "mcc_timeout", &rfcomm_mcc_timeout},
	    {4, "sendspace", &sco_sendspace},
	    {4, "recvspace", &sco_recvspace},
	};
	for (const auto &t : leaves)
		sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
		    CTLTYPE_INT, t.name, nullptr, nullptr, 0, t.var, 0, NET, BLUETOOTH, t.sub,
		    CTL_CREATE, CTL_EOL);
}
