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
#include "dev/usb/usb.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/ueth_common.h"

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
