#ifndef _DEV_IC_NE2000_MEDIA_H_
#define _DEV_IC_NE2000_MEDIA_H_

// The media of the NE2000 clones that need more than the core's fixed
// medium: the ASIX and D-Link chips with a PHY on a port clocked by
// software, and the Realtek chip with its media in configuration
// registers of page 3. Front ends install these as the core's hooks.

#include "dev/ic/dp8390var.h"

void	ax88190_media_init(struct dp8390_softc *sc);
void	ax88190_media_fini(struct dp8390_softc *sc);
int	ax88190_mediachange(struct dp8390_softc *sc);
void	ax88190_mediastatus(struct dp8390_softc *sc, struct ifmediareq *req);
void	ax88190_init_card(struct dp8390_softc *sc);
void	ax88190_stop_card(struct dp8390_softc *sc);

void	dl10019_media_init(struct dp8390_softc *sc);
void	dl10019_media_fini(struct dp8390_softc *sc);
int	dl10019_mediachange(struct dp8390_softc *sc);
void	dl10019_mediastatus(struct dp8390_softc *sc, struct ifmediareq *req);
void	dl10019_init_card(struct dp8390_softc *sc);
void	dl10019_stop_card(struct dp8390_softc *sc);

void	rtl80x9_media_init(struct dp8390_softc *sc);
int	rtl80x9_mediachange(struct dp8390_softc *sc);
void	rtl80x9_mediastatus(struct dp8390_softc *sc, struct ifmediareq *req);
void	rtl80x9_init_card(struct dp8390_softc *sc);

#endif
