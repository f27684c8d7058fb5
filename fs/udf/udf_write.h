// The writing side of UDF: space reservation and allocation, the unique
// IDs and file counts of the integrity descriptor, opening the logical
// volume for writing. Its code comes with the allocator; the reading
// side reaches it through weak references.
#ifndef _FS_UDF_UDF_WRITE_H_
#define _FS_UDF_UDF_WRITE_H_

#include "sys/types.h"

struct udf_mount;
struct udf_node;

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

#endif
