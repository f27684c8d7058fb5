// The writing side of UDF: space reservation and allocation, the unique
// IDs and file counts of the integrity descriptor, opening the logical
// volume for writing. Its code comes with the allocator; the reading
// side reaches it through weak references.
#ifndef _FS_UDF_UDF_WRITE_H_
#define _FS_UDF_UDF_WRITE_H_

#include "sys/types.h"
#include "sys/kauth.h"

struct udf_mount;
struct udf_node;
struct udf_bitmap;

int	udf_open_logvol(struct udf_mount *);
int	udf_close_logvol(struct udf_mount *, int mntflags);
int	udf_reserve_space(struct udf_mount *, struct udf_node *, int udf_c_type,
	    uint16_t vpart_num, uint32_t num_lb, int can_fail);
int	udf_allocate_space(struct udf_mount *, struct udf_node *, int udf_c_type,
	    uint16_t vpart_num, uint32_t num_lb, uint64_t *lmapping);
void	udf_free_allocated_space(struct udf_mount *, uint32_t lb_num, uint16_t vpart_num,
	    uint32_t num_lb);
uint64_t udf_advance_uniqueid(struct udf_mount *);
void	udf_adjust_filecount(struct udf_node *, int sign);

// Free space: one partition map less its promises; the totals for statistics
// with 128 blocks kept back.
int	udf_calc_vpart_freespace(struct udf_mount *, uint16_t vpart_num, uint64_t *freeblks);
void	udf_calc_freespace(struct udf_mount *, uint64_t *sizeblks, uint64_t *freeblks);
void	udf_do_reserve_space(struct udf_mount *, struct udf_node *, uint16_t vpart_num,
	    uint32_t num_lb);
void	udf_do_unreserve_space(struct udf_mount *, struct udf_node *, uint16_t vpart_num,
	    uint32_t num_lb);
// The partition map a content class is recorded on.
uint32_t udf_get_record_vpart(struct udf_mount *, int udf_c_type);
void	udf_cleanup_reservation(struct udf_node *);
// Takes up to *num_lb free bits, lowest first from the search position;
// *num_lb becomes the number found.
int	udf_bitmap_allocate(struct udf_bitmap *, int ismetadata, uint32_t *num_lb,
	    uint64_t *lmappos);
void	udf_bitmap_free(struct udf_bitmap *, uint32_t lb_num, uint32_t num_lb);

// Integrity and write-out.
int	udf_write_phys_sectors(struct udf_mount *, const void *blob, uint32_t start,
	    uint32_t sectors);
// Stamps the tag's location and sums, writes the descriptor at sector.
int	udf_write_phys_dscr_sync(struct udf_mount *, uint8_t *dscr, uint32_t sector,
	    uint32_t loc);
int	udf_writeout_lvint(struct udf_mount *, uint32_t flags);
int	udf_write_terminator(struct udf_mount *, uint32_t sector);
int	udf_writeout_vat(struct udf_mount *);
// Writes the start of a new session at the last session's next writable
// address (nothing while that session is incomplete).
int	udf_validate_session_start(struct udf_mount *);
int	udf_vat_write(struct udf_node *vat_node, uint8_t *blob, int size, uint32_t offset);
int	udf_write_physical_partition_spacetables(struct udf_mount *, int waitfor);
int	udf_write_metadata_partition_spacetable(struct udf_mount *, int waitfor);
void	udf_synchronise_metadatamirror_node(struct udf_mount *);
int	udf_setup_writeparams(struct udf_mount *);
int	udf_synchronise_caches(struct udf_mount *);
// waitfor as for the VFS sync (MNT_WAIT: until nothing is in flight).
void	udf_do_sync(struct udf_mount *, kauth_cred_t, int waitfor);
void	udf_sync_pass(struct udf_mount *, kauth_cred_t, int waitfor, int pass, int *ndirty);

#endif
