# Runs at install time, when the prefix is final: writes the desktop entry with Exec naming the
# installed program, quoted as desktop entries quote an argument.
set(program "${CMAKE_INSTALL_PREFIX}/${VELLUMARK_BINDIR}/vellumark-desktop")
string(REPLACE "\\" "\\\\" quoted "${program}")
foreach(reserved "\"" "`" "$")
  string(REPLACE "${reserved}" "\\${reserved}" quoted "${quoted}")
endforeach()
string(REPLACE "%" "%%" quoted "${quoted}")
# The entry's own string escaping doubles every backslash once more.
string(REPLACE "\\" "\\\\" quoted "${quoted}")
file(READ "${VELLUMARK_ENTRY_TEMPLATE}" entry)
string(REPLACE "@VELLUMARK_EXEC@" "\"${quoted}\"" entry "${entry}")
set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${VELLUMARK_DATADIR}/applications")
file(MAKE_DIRECTORY "${destination}")
file(WRITE "${destination}/vellumark-desktop.desktop" "${entry}")
message(STATUS "Installing: ${destination}/vellumark-desktop.desktop")
