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
# Written in the build folder, then installed as any file is, so that install_manifest.txt lists
# it with the others and removing what that lists leaves no entry behind.
set(staged "${VELLUMARK_ENTRY_STAGING}/vellumark-desktop.desktop")
file(WRITE "${staged}" "${entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${VELLUMARK_DATADIR}/applications" TYPE FILE FILES "${staged}")
