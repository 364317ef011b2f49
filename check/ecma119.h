// Where the check finds each field it reads: byte offsets into a volume
// descriptor, a directory record and a path table record, and the file flag
// bits, in ECMA-119's names and in its order. The checker reads the bytes
// by these, not through the writer's code, so that it does not share the
// writer's faults.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ecma119 {

// 8.1 and 8.4: a volume descriptor, and the fields of the primary one.
namespace descriptor {
inline constexpr std::size_t volume_descriptor_type = 0;
inline constexpr std::size_t standard_identifier = 1;  // "CD001"
inline constexpr std::size_t standard_identifier_length = 5;
inline constexpr std::size_t volume_descriptor_version = 6;
inline constexpr std::size_t volume_identifier = 40;
inline constexpr std::size_t volume_identifier_length = 32;
inline constexpr std::size_t volume_space_size = 80;  // both-byte 32
// 8.5.6: in a supplementary descriptor, where Joliet's escape sequences stand.
inline constexpr std::size_t escape_sequences = 88;
inline constexpr std::size_t volume_set_size = 120;         // both-byte 16
inline constexpr std::size_t volume_sequence_number = 124;  // both-byte 16
inline constexpr std::size_t logical_block_size = 128;      // both-byte 16
inline constexpr std::size_t path_table_size = 132;         // both-byte 32
inline constexpr std::size_t type_l_path_table = 140;       // little-endian 32
inline constexpr std::size_t type_m_path_table = 148;       // big-endian 32
inline constexpr std::size_t root_directory_record = 156;   // 34 bytes
inline constexpr std::size_t volume_creation_date = 813;    // 17 bytes each
inline constexpr std::size_t volume_modification_date = 830;
inline constexpr std::size_t volume_expiration_date = 847;
inline constexpr std::size_t volume_effective_date = 864;
inline constexpr std::size_t file_structure_version = 881;

// 8.4.1 and 8.3.1: the types the check knows.
inline constexpr uint8_t boot_record_type = 0;
inline constexpr uint8_t primary_type = 1;
inline constexpr uint8_t supplementary_type = 2;
inline constexpr uint8_t partition_type = 3;
inline constexpr uint8_t terminator_type = 255;
}  // namespace descriptor

// 9.1: a directory record.
namespace record {
inline constexpr std::size_t length_of_directory_record = 0;
inline constexpr std::size_t extended_attribute_record_length = 1;
inline constexpr std::size_t location_of_extent = 2;  // both-byte 32
inline constexpr std::size_t data_length = 10;        // both-byte 32
inline constexpr std::size_t recording_date = 18;     // 7 bytes
inline constexpr std::size_t recording_date_length = 7;
inline constexpr std::size_t file_flags = 25;
inline constexpr std::size_t volume_sequence_number = 28;  // both-byte 16
inline constexpr std::size_t length_of_file_identifier = 32;
inline constexpr std::size_t file_identifier = 33;
// The shortest record: the fixed fields and an identifier of one byte.
inline constexpr std::size_t shortest = 34;
// The root's record in the primary volume descriptor is just that long.
inline constexpr std::size_t root_length = 34;
}  // namespace record

// 9.1.6: the bits of File Flags that the check reads.
namespace file_flags {
inline constexpr uint8_t existence = 0x01;  // hidden from the user
inline constexpr uint8_t directory = 0x02;
inline constexpr uint8_t multi_extent = 0x80;  // not the file's final record
}  // namespace file_flags

// 9.4: a path table record.
namespace path_table {
inline constexpr std::size_t length_of_directory_identifier = 0;
inline constexpr std::size_t extended_attribute_record_length = 1;
inline constexpr std::size_t location_of_extent = 2;  // 32, in the table's byte order
inline constexpr std::size_t parent_directory_number = 6;  // 16, in the table's byte order
inline constexpr std::size_t directory_identifier = 8;
}  // namespace path_table

}  // namespace ecma119
