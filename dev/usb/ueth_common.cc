// Pieces every USB Ethernet adapter driver uses the same way.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/bpf.h"
#include "net/if_media.h"
#include "net/if_ether.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/ueth_common.h"

void
ueth_attach_banner(device_t self, struct usb_device *udev)
{
	aprint_naive("\n");
	aprint_normal("\n");
	char *devinfo = usbd_devinfo_alloc(udev, 0);
	aprint_normal_dev(self, "%s\n", devinfo);
	usbd_devinfo_free(devinfo);
}

usb_status
ueth_request(struct usb_device *udev, uint8_t type, uint8_t request, uint16_t value,
    uint16_t index, void *buf, uint16_t len)
{
	struct usb_device_request req;
	req.bmRequestType = type;
	req.bRequest = request;
	USETW(req.wValue, value);
	USETW(req.wIndex, index);
	USETW(req.wLength, len);
	return usbd_do_request(udev, &req, buf);
}

void
ueth_mii_attach(device_t self, struct ethercom *ec, struct mii_data *mii, mii_readreg_t rd,
    mii_writereg_t wr, mii_statchg_t statchg, ifm_change_cb_t change, ifm_stat_cb_t status)
{
	mii->mii_ifp = &ec->ec_if;
	mii->mii_readreg = rd;
	mii->mii_writereg = wr;
	mii->mii_statchg = statchg;
	mii->mii_flags = 0x10;
	ec->ec_mii = mii;
	ifmedia_init(&mii->mii_media, 0, change, status);
	mii_attach(self, mii, (int)0xffffffff, -1, -1, 0);
	if (LIST_FIRST(&mii->mii_phys) == nullptr) {
		ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_NONE, 0, nullptr);
		ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_NONE);
	} else {
		ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_AUTO);
	}
}

void
ueth_start_sent(struct ifnet *ifp, struct mbuf *m, bool free, int timer)
{
	IF_DEQUEUE(&ifp->if_snd);
	if (ifp->if_bpf != nullptr)
		bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
	if (free)
		m_freem(m);
	ifp->if_flags |= IFF_OACTIVE;
	ifp->if_timer = timer;
}

int
ueth_endpoints(struct usb_interface *iface, int *rx, int *tx, int *intr)
{
	*rx = *tx = -1;
	if (intr != nullptr)
		*intr = -1;
	const int n = iface->desc->bNumEndpoints;
	for (int i = 0; i < n; i++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(iface, (uint8_t)i);
		if (ed == nullptr)
			return i;
		const int type = ed->bmAttributes & UE_XFERTYPE;
		const bool in = UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN;
		if (in && type == UE_BULK)
			*rx = ed->bEndpointAddress;
		else if (!in && type == UE_BULK)
			*tx = ed->bEndpointAddress;
		else if (in && type == UE_INTERRUPT && intr != nullptr)
			*intr = ed->bEndpointAddress;
	}
	return -1;
}

struct mbuf *
ueth_newbuf(void)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	if (m_clget(m, M_DONTWAIT) == nullptr || (m->m_flags & M_EXT) == 0) {
		m_freem(m);
		return nullptr;
	}
	m->m_len = m->m_pkthdr.len = MCLBYTES;
	return m;
}

int
ueth_chain_init(struct ueth_chain *c, void *sc, struct usb_device *dev, uint32_t len,
    bool spare)
{
	c->uc_sc = sc;
	if (c->uc_xfer == nullptr) {
		c->uc_xfer = usbd_alloc_xfer(dev);
		if (c->uc_xfer == nullptr)
			return ENOBUFS;
		c->uc_buf = (char *)usbd_alloc_buffer(c->uc_xfer, len);
		if (c->uc_buf == nullptr) {
			usbd_free_xfer(c->uc_xfer);
			c->uc_xfer = nullptr;
			return ENOBUFS;
		}
	}
	if (spare && c->uc_mbuf == nullptr) {
		c->uc_mbuf = ueth_newbuf();
		if (c->uc_mbuf == nullptr)
			return ENOBUFS;
	}
	return 0;
}

void
ueth_chain_free(struct ueth_chain *c)
{
	if (c->uc_mbuf != nullptr) {
		m_freem(c->uc_mbuf);
		c->uc_mbuf = nullptr;
	}
	if (c->uc_xfer != nullptr) {
		usbd_free_xfer(c->uc_xfer);
		c->uc_xfer = nullptr;
		c->uc_buf = nullptr;
	}
}

void
ueth_close_pipe(device_t dev, struct usb_pipe **pipe, const char *which)
{
	if (*pipe == nullptr)
		return;
	usb_status err = usbd_abort_pipe(*pipe);
	if (err != NORMAL_COMPLETION)
		aprint_error_dev(dev, "abort %s pipe failed: %s\n", which, usbd_errstr(err));
	err = usbd_close_pipe(*pipe);
	if (err != NORMAL_COMPLETION)
		aprint_error_dev(dev, "close %s pipe failed: %s\n", which, usbd_errstr(err));
	*pipe = nullptr;
}

void
ueth_rx_error_count(device_t dev, unsigned *count, struct timeval *last, usb_status status)
{
	(*count)++;
	if (usbd_ratecheck(last)) {
		aprint_error_dev(dev, "%u usb errors on rx: %s\n", *count, usbd_errstr(status));
		*count = 0;
	}
}

bool
ueth_rx_deliver(struct ifnet *ifp, device_t dev, struct ueth_chain *c, const char *frame,
    int len, int offset)
{
	struct mbuf *m = c->uc_mbuf;
	if (m == nullptr || len + offset > MCLBYTES) {
		ifp->if_ierrors++;
		return false;
	}
	int s = splnet();
	struct mbuf *spare = ueth_newbuf();
	if (spare == nullptr) {
		aprint_error_dev(dev, "no memory for rx list -- packet dropped!\n");
		ifp->if_ierrors++;
		splx(s);
		return false;
	}
	c->uc_mbuf = spare;
	m->m_data = mtod(m, char *) + offset;
	memcpy(mtod(m, char *), frame, (size_t)len);
	ifp->if_ipackets++;
	m->m_pkthdr.len = m->m_len = len;
	m->m_pkthdr.rcvif = ifp;
	if (ifp->if_bpf != nullptr)
		bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
	(*ifp->if_input)(ifp, m);
	splx(s);
	return true;
}

bool
ueth_rx_copy(struct ifnet *ifp, const char *frame, int len, int small)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr) {
		ifp->if_ierrors++;
		return false;
	}
	if (len > small) {
		if (m_clget(m, M_DONTWAIT) == nullptr || (m->m_flags & M_EXT) == 0) {
			m_freem(m);
			ifp->if_ierrors++;
			return false;
		}
	}
	const int room = (m->m_flags & M_EXT) ? MCLBYTES : MHLEN;
	if (len > room - 2) {
		m_freem(m);
		ifp->if_ierrors++;
		return true;
	}
	m->m_data = mtod(m, char *) + 2;
	ifp->if_ipackets++;
	memcpy(mtod(m, char *), frame, (size_t)len);
	m->m_pkthdr.len = m->m_len = len;
	m->m_pkthdr.rcvif = ifp;
	int s = splnet();
	if (ifp->if_bpf != nullptr)
		bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
	(*ifp->if_input)(ifp, m);
	splx(s);
	return true;
}

void
ueth_rx_submit(struct ueth_chain *c, struct usb_pipe *pipe, uint32_t len, usbd_callback cb)
{
	usbd_setup_xfer(c->uc_xfer, pipe, c, c->uc_buf, len, XFER_SHORT_OK | XFER_NO_COPY,
	    USBD_NO_TIMEOUT, cb);
	usbd_transfer(c->uc_xfer);
}

bool
ueth_rx_failed(device_t dev, struct usb_pipe *pipe, usb_status status, unsigned *count,
    struct timeval *last)
{
	if (status == NOT_STARTED || status == CANCELLED)
		return false;
	if (count != nullptr)
		ueth_rx_error_count(dev, count, last, status);
	else if (usbd_ratecheck(last))
		aprint_error_dev(dev, "usb errors on rx: %s\n", usbd_errstr(status));
	if (status == STALLED)
		usbd_clear_endpoint_stall_async(pipe);
	return true;
}

int
ueth_open_pipes(device_t dev, struct usb_interface *iface, int rx, int tx,
    struct usb_pipe **rxp, struct usb_pipe **txp)
{
	usb_status err;
	if (*rxp == nullptr &&
	    (err = usbd_open_pipe(iface, (uint8_t)rx, OPEN_EXCLUSIVE, rxp)) != NORMAL_COMPLETION) {
		aprint_error_dev(dev, "open rx pipe failed: %s\n", usbd_errstr(err));
		*rxp = nullptr;
		return EIO;
	}
	if (*txp == nullptr &&
	    (err = usbd_open_pipe(iface, (uint8_t)tx, OPEN_EXCLUSIVE, txp)) != NORMAL_COMPLETION) {
		aprint_error_dev(dev, "open tx pipe failed: %s\n", usbd_errstr(err));
		*txp = nullptr;
		return EIO;
	}
	return 0;
}

void
ueth_tx_done(struct ifnet *ifp, device_t dev, struct ueth_chain *c, struct usb_pipe *pipe,
    usb_status status)
{
	int s = splnet();
	ifp->if_timer = 0;
	ifp->if_flags &= ~IFF_OACTIVE;
	if (status != NORMAL_COMPLETION) {
		if (status != NOT_STARTED && status != CANCELLED) {
			ifp->if_oerrors++;
			aprint_error_dev(dev, "usb error on tx: %s\n", usbd_errstr(status));
			if (status == STALLED)
				usbd_clear_endpoint_stall_async(pipe);
		}
		splx(s);
		return;
	}
	ifp->if_opackets++;
	if (c->uc_mbuf != nullptr) {
		m_freem(c->uc_mbuf);
		c->uc_mbuf = nullptr;
	}
	if (ifp->if_snd.ifq_head != nullptr)
		(*ifp->if_start)(ifp);
	splx(s);
}

void
ueth_watchdog(struct ifnet *ifp, device_t dev, struct ueth_chain *c, usbd_callback txeof)
{
	ifp->if_oerrors++;
	aprint_error_dev(dev, "watchdog timeout\n");
	int s = splsoftnet();
	usb_status st = NORMAL_COMPLETION;
	if (c->uc_xfer != nullptr) {
		usbd_get_xfer_status(c->uc_xfer, nullptr, nullptr, nullptr, &st);
		(*txeof)(c->uc_xfer, c, st);
	}
	if (ifp->if_snd.ifq_head != nullptr)
		(*ifp->if_start)(ifp);
	splx(s);
}

void
ueth_mii_tick(struct ifnet *ifp, struct mii_data *mii, bool *link, bool pollstat)
{
	mii_tick(mii);
	if (*link)
		return;
	if (pollstat)
		mii_pollstat(mii);
	if ((mii->mii_media_status & IFM_ACTIVE) && IFM_SUBTYPE(mii->mii_media_active) != IFM_NONE) {
		*link = true;
		if (ifp->if_snd.ifq_head != nullptr)
			(*ifp->if_start)(ifp);
	}
}

void
ueth_unref(int *refcnt, device_t dev)
{
	if (--(*refcnt) < 0)
		usb_detach_wakeup(dev);
}

void
ueth_ref_drain(int *refcnt, device_t dev)
{
	if (--(*refcnt) >= 0)
		usb_detach_wait(dev);
}

void
ueth_rx_verdict(struct ifnet *ifp, device_t dev, struct ueth_chain *c, enum ueth_rx_verdict v,
    const struct ueth_rx_frame *f, int offset)
{
	switch (v) {
	case UETH_RX_FRAME:
		ueth_rx_deliver(ifp, dev, c, c->uc_buf + f->off, (int)f->len, offset);
		break;
	case UETH_RX_ERROR:
		ifp->if_ierrors++;
		break;
	case UETH_RX_COLLISION:
		ifp->if_collisions++;
		break;
	default:
		break;
	}
}

int
ueth_noinit_ioctl(struct ifnet *ifp, u_long cmd, void *data, void *sc, int *saved_flags,
    const struct ueth_noinit_ops *ops)
{
	int error = 0;
	switch (cmd) {
	case SIOCINITIFADDR:
		ifp->if_flags |= IFF_UP;
		(*ops->init)(sc);
		break;
	case SIOCSIFFLAGS: {
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		const bool running = (ifp->if_flags & IFF_RUNNING) != 0;
		if (ifp->if_flags & IFF_UP) {
			if (running && ((ifp->if_flags ^ *saved_flags) & IFF_PROMISC))
				(*ops->promisc)(sc, (ifp->if_flags & IFF_PROMISC) != 0);
			else if (!running)
				(*ops->init)(sc);
		} else if (running) {
			(*ops->stop)(sc);
		}
		*saved_flags = ifp->if_flags;
		break;
	}
	case SIOCADDMULTI:
	case SIOCDELMULTI:
	case SIOCSIFMEDIA:
	case SIOCGIFMEDIA:
		error = ether_ioctl(ifp, cmd, data);
		if (error == ENETRESET) {
			(*ops->multi)(sc);
			error = 0;
		}
		break;
	default:
		error = ether_ioctl(ifp, cmd, data);
		if (error == ENETRESET)
			error = 0;
		break;
	}
	return error;
}
