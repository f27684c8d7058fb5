// EDID blocks: a monitor's identity and the modes it supports.
#pragma once

#include "dev/videomode/videomode.h"

// Declares the record that a parsed EDID block fills and the calls that validate, parse, print and
// search it. The modes sit inside edid_info in a fixed array, so the record is one large object
// with no separate list to free.
inline constexpr int EDID_MAX_MODES = 64;

struct edid_chroma {
	uint16_t ec_redx, ec_redy;
	uint16_t ec_greenx, ec_greeny;
	uint16_t ec_bluex, ec_bluey;
	uint16_t ec_whitex, ec_whitey;
};

struct edid_range {
	uint16_t er_min_vfreq;	// Hz
	uint16_t er_max_vfreq;
	uint16_t er_min_hfreq;	// kHz
	uint16_t er_max_hfreq;
	uint16_t er_max_clock;	// MHz
	int	er_have_gtf2;
	uint16_t er_gtf2_hfreq;
	uint16_t er_gtf2_c;
	uint16_t er_gtf2_m;
	uint16_t er_gtf2_k;
	uint16_t er_gtf2_j;
};

struct edid_info {
	// Room for the three-letter manufacturer code EDID uses, plus a terminating NUL.
	char	edid_vendor[4];
	char	edid_vendorname[16];
	// EDID text descriptors hold at most 13 characters, which leaves space for the NUL.
	char	edid_productname[16];
	char	edid_comment[16];
	char	edid_serial[16];
	uint16_t edid_product;
	uint8_t	edid_version;
	uint8_t	edid_revision;
	int	edid_year;
	uint8_t	edid_week;
	uint8_t	edid_video_input;
	uint8_t	edid_max_hsize;	// cm
	uint8_t	edid_max_vsize;
	uint8_t	edid_gamma;
	uint8_t	edid_features;
	int	edid_have_range;
	struct edid_range edid_range;
	struct edid_chroma edid_chroma;
	struct videomode *edid_preferred_mode;
	// Must not exceed EDID_MAX_MODES, the length of edid_modes.
	int	edid_nmodes;
	struct videomode edid_modes[EDID_MAX_MODES];
};

int	edid_is_valid(const uint8_t *);
int	edid_parse(const uint8_t *, struct edid_info *);
void	edid_print(const struct edid_info *);
const struct videomode *edid_mode_lookup_list(const char *);
struct videomode *edid_search_mode(struct edid_info *, const struct videomode *);
int	edid_std_timing(const uint8_t *, struct videomode *);
