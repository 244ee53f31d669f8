# Turns a slapd.conf schema file into the LDIF of a cn=config schema entry:
#   awk -v name=zqgroups -f schema-to-ldif.awk zqgroups.schema
# Comments become LDIF comments; each definition, with its continuation
# lines joined, becomes one olcObjectIdentifier, olcAttributeTypes or
# olcObjectClasses value.
function flush() {
  if (def == "") return
  sub(/[ \t]+$/, "", def)
  if (def ~ /^objectidentifier[ \t]/) { sub(/^objectidentifier[ \t]+/, "", def); print "olcObjectIdentifier: " def }
  else if (def ~ /^attributetype[ \t]/) { sub(/^attributetype[ \t]+/, "", def); print "olcAttributeTypes: " def }
  else if (def ~ /^objectclass[ \t]/) { sub(/^objectclass[ \t]+/, "", def); print "olcObjectClasses: " def }
  def = ""
}
BEGIN {
  print "# Generated from " name ".schema: the same schema for cn=config."
  print "# Load with: ldapadd -Y EXTERNAL -H ldapi:/// -f " name ".ldif"
  print "dn: cn=" name ",cn=schema,cn=config"
  print "objectClass: olcSchemaConfig"
  print "cn: " name
}
/^[ \t]*#/ || /^[ \t]*$/ { flush(); next }
/^[ \t]/ { line = $0; sub(/^[ \t]+/, " ", line); def = def line; next }
{ flush(); def = $0 }
END { flush() }
