# Sourced by the shell tests: writes and reads stored *.msg messages.
#
# write_message FILE FROM TO SUBJECT ATTRIBUTES [ORIGIN DESTINATION [TEXT]]
#   ORIGIN and DESTINATION are zone:net/node addresses (default 2:280/2 and
#   2:280/1); the text gets an INTL line for them, as a mail editor writes.
write_message() {
  local file=$1 from=$2 to=$3 subject=$4 attributes=$5
  local origin=${6:-2:280/2} destination=${7:-2:280/1} text=${8:-A message of the shell tests.}
  local origin_net=${origin#*:} destination_net=${destination#*:}
  local origin_node=${origin_net#*/} destination_node=${destination_net#*/}
  origin_net=${origin_net%/*} destination_net=${destination_net%/*}
  {
    message_field "$from" 36
    message_field "$to" 36
    message_field "$subject" 72
    message_field "24 Dec 26  00:00:00" 20
    message_word 0 # times read
    message_word "$destination_node"
    message_word "$origin_node"
    message_word 0 # cost
    message_word "$origin_net"
    message_word "$destination_net"
    head -c 8 /dev/zero
    message_word 0 # reply to
    message_word "$attributes"
    message_word 0 # next reply
    printf '\001INTL %s %s\r%s\r\000' "$destination" "$origin" "$text"
  } >"$file"
}

# A text in a field of WIDTH bytes, NUL-filled.
message_field() {
  printf '%s' "$1"
  head -c $(($2 - ${#1})) /dev/zero
}

# A 16-bit little-endian word.
message_word() {
  printf "\\$(printf '%03o' $(($1 & 255)))\\$(printf '%03o' $((($1 >> 8) & 255)))"
}

# The attribute word at offset 186.
attribute_word() {
  local low=0 high=0
  read -r low high < <(od -An -tu1 -j186 -N2 "$1") || true
  echo $((${low:-0} + 256 * ${high:-0}))
}

# The to-name: the bytes of offset 36 up to the first NUL.
to_name() {
  dd if="$1" bs=1 skip=36 count=36 status=none | tr '\0' '\n' | head -n 1
}

# The subject: the bytes of offset 72 up to the first NUL.
subject() {
  dd if="$1" bs=1 skip=72 count=72 status=none | tr '\0' '\n' | head -n 1
}

# set_attribute_word FILE WORD: writes the two bytes at offset 186 in place.
set_attribute_word() {
  message_word "$2" | dd of="$1" bs=1 seek=186 conv=notrunc status=none
}
