// The HFS+ volume library: reads HFS+ and HFSX volumes (and HFS+ volumes
// inside an HFS wrapper) through a table of callbacks, and never writes.
// It includes no kernel header, so the same files build for the host.
#ifndef _FS_HFS_LIBHFS_H_
#define _FS_HFS_LIBHFS_H_

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// Gives the host-order form of the on-disk HFS+ structures, the state of an open volume, and the
// functions that look things up in it. The hfslib_read_* declarations turn big-endian bytes into
// these structs; the lookups walk the B-trees and hand back the filled records. Callbacks supply
// memory, device access and error output, and are shared by every volume, while an hfslib_cbargs
// carries the caller's context into each call. hfslib_init comes before any other use and
// hfslib_done comes last.
constexpr uint16_t HFS_SIG_HFS = 0x4244, HFS_SIG_HFSP = 0x482B, HFS_SIG_HFSX = 0x4858;
constexpr uint32_t HFS_VOL_JOURNALED = 0x2000;
// Values of keycomp_type in the catalog header. An HFSX volume can have either order, so the
// signature alone does not settle how names compare.
constexpr uint8_t HFS_KEY_CASEFOLD = 0xCF, HFS_KEY_BINARY = 0xBC;
constexpr uint32_t HFS_BIG_KEYS = 0x2;
constexpr uint8_t HFS_DATAFORK = 0x00, HFS_RSRCFORK = 0xFF;
constexpr int16_t HFS_REC_FLDR = 1, HFS_REC_FILE = 2, HFS_REC_FLDR_THREAD = 3,
    HFS_REC_FILE_THREAD = 4;
// The kinds are signed: a leaf's on-disk byte 0xFF reads as -1. Held in a uint8_t it would be 255
// and never equal HFS_LEAFNODE.
constexpr int8_t HFS_LEAFNODE = -1, HFS_INDEXNODE = 0, HFS_HEADERNODE = 1, HFS_MAPNODE = 2;
// CNID 1 is only the parent id in the root folder's key; no folder record has it as its own id.
constexpr uint32_t HFS_CNID_ROOT_PARENT = 1, HFS_CNID_ROOT_FOLDER = 2, HFS_CNID_EXTENTS = 3,
    HFS_CNID_CATALOG = 4, HFS_CNID_ALLOCATION = 6, HFS_CNID_STARTUP = 7,
    HFS_CNID_ATTRIBUTES = 8;
constexpr int HFSLIB_CATALOG_TREE = 1, HFSLIB_EXTENTS_TREE = 2;
// The ASCII codes of "hlnk" and "hfs+". A file record is a hard link when its user_info carries
// both, and perms.special then holds the inode number.
constexpr uint32_t HFS_HARDLINK_TYPE = 0x686C6E6B, HFS_HARDLINK_CREATOR = 0x6866732B;
// What TN1150 allows for a B-tree node.
constexpr uint32_t HFS_MIN_NODESIZE = 512, HFS_MAX_NODESIZE = 32768;

// A run of allocation blocks: start 100 with count 8 covers 100 to 107. A count of zero marks an
// unused slot.
struct hfs_extent_descriptor_t {
	uint32_t start_block;
	uint32_t block_count;
};

struct hfs_fork_t {
	uint64_t logical_size;
	uint32_t clump_size;
	// Counts the whole fork's blocks, including those past the eight inline extents. If the inline
	// counts add up to less, the rest are in the extents overflow tree.
	uint32_t total_blocks;
	hfs_extent_descriptor_t extents[8];
};
static_assert(sizeof(hfs_fork_t) == 80);

struct hfs_volume_header_t {
	uint16_t signature;
	uint16_t version;
	uint32_t attributes;
	uint32_t last_mounting_version;
	uint32_t journal_info_block;
	uint32_t date_created;
	uint32_t date_modified;
	uint32_t date_backedup;
	uint32_t date_checked;
	uint32_t file_count;
	uint32_t folder_count;
	uint32_t block_size;
	uint32_t total_blocks;
	uint32_t free_blocks;
	uint32_t next_alloc_block;
	uint32_t rsrc_clump_size;
	uint32_t data_clump_size;
	uint32_t next_cnid;
	uint32_t write_count;
	uint64_t encodings;
	uint32_t finder_info[8];
	hfs_fork_t allocation_file;
	hfs_fork_t extents_file;
	hfs_fork_t catalog_file;
	hfs_fork_t attributes_file;
	hfs_fork_t startup_file;
};
// 112 bytes of fixed fields and five forks of 80 make 512, so a field added or widened here stops
// the build.
static_assert(sizeof(hfs_volume_header_t) == 512);

// Not laid out as on disk: the compiler pads after tree_depth, putting root_node at offset 4
// instead of 2. Copying raw bytes over this struct would shift the fields, so it has to be filled
// one by one.
struct hfs_header_record_t {
	uint16_t tree_depth;
	uint32_t root_node;
	uint32_t leaf_recs;
	uint32_t first_leaf;
	uint32_t last_leaf;
	uint16_t node_size;
	uint16_t max_key_len;
	uint32_t total_nodes;
	uint32_t free_nodes;
	uint16_t reserved;
	uint32_t clump_size;
	uint8_t btree_type;
	uint8_t keycomp_type;
	uint32_t attributes;
	uint32_t reserved2[16];
};

// Takes 14 bytes on disk but 16 in memory because of tail padding. The first record in a node
// therefore starts at 14, not at sizeof.
struct hfs_node_descriptor_t {
	uint32_t flink;
	uint32_t blink;
	int8_t kind;
	uint8_t height;
	uint16_t num_recs;
	uint16_t reserved;
};

struct hfs_unistr255_t {
	// Counts UTF-16 units, not bytes, and the name has no terminator.
	uint16_t length;
	uint16_t unicode[255];
};

struct hfs_catalog_key_t {
	// Excludes its own two bytes: 4 for the parent, 2 for the name length and 2 per unit, so a
	// three-unit name gives 12.
	uint16_t key_len;
	uint32_t parent_cnid;
	hfs_unistr255_t name;
};

struct hfs_extent_key_t {
	uint16_t key_length;
	uint8_t fork_type;
	uint8_t padding;
	uint32_t file_cnid;
	// A block index within the fork, not on the volume; it says where in the file the record's
	// extents begin.
	uint32_t start_block;
};

struct hfs_perms_t {
	uint32_t owner_id;
	uint32_t group_id;
	uint8_t admin_flags;
	uint8_t owner_flags;
	uint16_t file_mode;
	uint32_t special;	// inode number, link count or device number
};

struct hfs_file_info_t {
	uint32_t file_type;
	uint32_t file_creator;
	uint16_t finder_flags;
	int16_t location_v;
	int16_t location_h;
	uint16_t reserved;
};

struct hfs_finder_pad_t {
	uint8_t bytes[16];
};

struct hfs_folder_record_t {
	int16_t rec_type;
	uint16_t flags;
	uint32_t valence;
	uint32_t cnid;
	uint32_t date_created;
	uint32_t date_content_mod;
	uint32_t date_attrib_mod;
	uint32_t date_accessed;
	uint32_t date_backedup;
	hfs_perms_t perms;
	hfs_finder_pad_t user_info;
	hfs_finder_pad_t finder_info;
	uint32_t text_encoding;
	uint32_t reserved;
};

struct hfs_file_record_t {
	int16_t rec_type;
	uint16_t flags;
	uint32_t reserved;
	uint32_t cnid;
	uint32_t date_created;
	uint32_t date_content_mod;
	uint32_t date_attrib_mod;
	uint32_t date_accessed;
	uint32_t date_backedup;
	hfs_perms_t perms;
	hfs_file_info_t user_info;
	hfs_finder_pad_t finder_info;
	uint32_t text_encoding;
	uint32_t reserved2;
	hfs_fork_t data_fork;
	hfs_fork_t rsrc_fork;
};
// The in-memory field positions are the on-disk ones.
static_assert(offsetof(hfs_folder_record_t, perms) == 32 && sizeof(hfs_folder_record_t) == 88);
// Five dates after the 12 leading bytes put perms at 32; two 80-byte forks after offset 88 give
// 248.
static_assert(offsetof(hfs_file_record_t, perms) == 32 &&
    offsetof(hfs_file_record_t, user_info) == 48 && offsetof(hfs_file_record_t, data_fork) == 88 &&
    sizeof(hfs_file_record_t) == 248);

// Stored under the item's own CNID with an empty name. It gives the parent and name that form the
// key of the real record, so finding an item by CNID takes two lookups.
struct hfs_thread_record_t {
	int16_t rec_type;
	int16_t reserved;
	uint32_t parent_cnid;
	hfs_unistr255_t name;
};

// Check type before using a member, as it overlays each rec_type. The thread's name makes the
// union 520 bytes, even when it holds an 88-byte folder.
union hfs_catalog_keyed_record_t {
	int16_t type;
	hfs_folder_record_t folder;
	hfs_file_record_t file;
	hfs_thread_record_t thread;
};

struct hfs_journal_info_t {
	uint32_t flags;
	uint32_t device_signature[8];
	uint64_t offset;
	uint64_t size;
	uint64_t reserved[32];
};

struct hfs_journal_header_t {
	uint32_t magic;
	uint32_t endian;
	// The journal is empty when start equals end; otherwise it holds transactions still to be
	// replayed.
	uint64_t start;
	uint64_t end;
	uint64_t size;
	uint32_t blocklist_header_size;
	uint32_t checksum;
	uint32_t journal_header_size;
};

// Describes the HFS wrapper. first_block counts 512-byte sectors but embedded_start counts blocks
// of block_size: with 16, 10 and 4096 the embedded volume begins at 16 * 512 + 10 * 4096 = 49152
// bytes.
struct hfs_mdb_t {
	uint16_t signature;
	uint32_t date_created;
	uint32_t date_modified;
	uint16_t attributes;
	uint16_t root_file_count;
	uint16_t volume_bitmap;
	uint16_t next_alloc_block;
	uint16_t total_blocks;
	uint32_t block_size;
	uint32_t clump_size;
	uint16_t first_block;
	uint32_t next_cnid;
	uint16_t free_blocks;
	uint8_t volume_name[28];
	uint32_t date_backedup;
	uint16_t backup_seqnum;
	uint32_t write_count;
	uint32_t extents_clump_size;
	uint32_t catalog_clump_size;
	uint16_t root_folder_count;
	uint32_t file_count;
	uint32_t folder_count;
	uint32_t finder_info[8];
	uint16_t embedded_signature;
	uint16_t embedded_start;	// the embedded extent: start and count
	uint16_t embedded_count;
	uint32_t extents_size;
	uint16_t extents_extents[6];
	uint32_t catalog_size;
	uint16_t catalog_extents[6];
};

struct hfslib_cbargs {
	void	*error;
	void	*allocmem;
	void	*freemem;
	void	*openvol;
	void	*closevol;
	void	*read;
};

typedef int (*hfs_keycmp_func)(const void *, const void *);

struct hfslib_volume {
	hfs_volume_header_t hv_header;
	hfs_header_record_t hv_catheader;
	hfs_header_record_t hv_extheader;
	uint8_t	hv_catkeysize;
	uint8_t	hv_extkeysize;
	// Must match the order the catalog was built in; with the other one a search can turn the
	// wrong way and miss a key that exists.
	hfs_keycmp_func hv_keycmp;
	hfs_unistr255_t hv_name;
	int	hv_journaled;
	hfs_journal_info_t hv_jib;
	hfs_journal_header_t hv_jheader;
	uint64_t hv_offset;
	int	hv_readonly;
	void	*hv_cbdata;
};

struct hfslib_callbacks {
	// Gets a va_list, which can be walked only once; a callback that formats the message twice
	// needs va_copy. It is also the one callback given no hfslib_cbargs.
	void	(*cb_error)(const char *, const char *, int, va_list);
	void	*(*cb_alloc)(size_t, hfslib_cbargs *);
	void	*(*cb_realloc)(void *, size_t, hfslib_cbargs *);
	void	(*cb_free)(void *, hfslib_cbargs *);
	int	(*cb_open)(hfslib_volume *, const char *, hfslib_cbargs *);
	void	(*cb_close)(hfslib_volume *, hfslib_cbargs *);
	int	(*cb_read)(hfslib_volume *, void *, uint64_t, uint64_t, hfslib_cbargs *);
};

extern hfslib_callbacks hfs_gcb;
extern uint16_t *hfs_gcft;
extern hfs_catalog_key_t hfs_gMetadataDirectoryKey, hfs_gJournalInfoBlockFileKey,
    hfs_gJournalBufferFileKey;
extern hfs_catalog_key_t *hfs_gPrivateObjectKeys[4];

void	hfslib_init(const hfslib_callbacks *);
void	hfslib_done(void);
void	hfslib_init_cbargs(hfslib_cbargs *);
int	hfslib_open_volume(const char *, int, hfslib_volume *, hfslib_cbargs *);
void	hfslib_close_volume(hfslib_volume *, hfslib_cbargs *);
int	hfslib_is_journal_clean(const hfslib_volume *);
int	hfslib_find_catalog_record_with_key(hfslib_volume *, const hfs_catalog_key_t *,
	    hfs_catalog_keyed_record_t *, hfslib_cbargs *);
uint32_t hfslib_find_parent_thread(hfslib_volume *, uint32_t, hfs_thread_record_t *,
	    hfslib_cbargs *);
int	hfslib_find_catalog_record_with_cnid(hfslib_volume *, uint32_t,
	    hfs_catalog_keyed_record_t *, hfs_catalog_key_t *, hfslib_cbargs *);
int	hfslib_get_directory_contents(hfslib_volume *, uint32_t, hfs_catalog_keyed_record_t **,
	    hfs_unistr255_t **, uint32_t *, hfslib_cbargs *);
size_t	hfslib_get_file_extents(hfslib_volume *, uint32_t, uint8_t, hfs_extent_descriptor_t **,
	    hfslib_cbargs *);
int	hfslib_find_extent_record_with_key(hfslib_volume *, const hfs_extent_key_t *,
	    hfs_extent_descriptor_t *, hfslib_cbargs *);
int	hfslib_get_hardlink(hfslib_volume *, uint32_t, hfs_catalog_keyed_record_t *,
	    hfslib_cbargs *);
uint16_t hfslib_make_catalog_key(uint32_t, uint16_t, const uint16_t *, hfs_catalog_key_t *);
uint16_t hfslib_make_extent_key(uint32_t, uint8_t, uint32_t, hfs_extent_key_t *);
int	hfslib_compare_catalog_keys_cf(const void *, const void *);
int	hfslib_compare_catalog_keys_bc(const void *, const void *);
// Extent keys sort by file CNID, then fork type, then start block, which keeps one fork's records
// together and in file order.
int	hfslib_compare_extent_keys(const void *, const void *);
int	hfslib_is_private_file(const hfs_catalog_key_t *);
size_t	hfslib_reada_node(const void *, hfs_node_descriptor_t *, void ***, uint16_t **, int,
	    hfslib_volume *, hfslib_cbargs *);
void	hfslib_free_recs(void ***, uint16_t **, uint16_t, hfslib_cbargs *);
int	hfslib_readd(hfslib_volume *, void *, uint64_t, uint64_t, hfslib_cbargs *);
int	hfslib_readd_with_extents(hfslib_volume *, void *, uint64_t *, uint64_t, uint64_t,
	    const hfs_extent_descriptor_t *, size_t, hfslib_cbargs *);
int	hfslib_path_to_cnid(hfslib_volume *, uint32_t, uint16_t **, uint16_t *, hfslib_cbargs *);

size_t	hfslib_read_volume_header(const void *, hfs_volume_header_t *);
size_t	hfslib_read_master_directory_block(const void *, hfs_mdb_t *);
size_t	hfslib_read_fork_descriptor(const void *, hfs_fork_t *);
size_t	hfslib_read_extent_descriptors(const void *, hfs_extent_descriptor_t *);
size_t	hfslib_read_header_node(const void *, size_t, hfs_header_record_t *);
// The offsets sit at the node's end in reverse: in a 4096-byte node, record 0's offset is at byte
// 4094 and record 1's at 4092. One extra entry marks where free space starts.
size_t	hfslib_reada_node_offsets(const void *, uint16_t *, uint16_t, uint32_t);
size_t	hfslib_read_catalog_keyed_record(const void *, size_t, hfs_catalog_keyed_record_t *,
	    hfs_catalog_key_t *, const hfslib_volume *);
// The node kind decides what follows the key: eight extent descriptors in a leaf, a child node
// number in an index node.
size_t	hfslib_read_extent_record(const void *, size_t, int8_t, hfs_extent_key_t *,
	    hfs_extent_descriptor_t *, uint32_t *, const hfslib_volume *);
size_t	hfslib_read_unistr255(const void *, hfs_unistr255_t *);
size_t	hfslib_read_journal_info(const void *, hfs_journal_info_t *);
size_t	hfslib_read_journal_header(const void *, hfs_journal_header_t *);

#endif
