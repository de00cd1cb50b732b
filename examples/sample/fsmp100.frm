# The form of the sample's form session: one row of the item table sasmp100, its code and its
# quantity; the quantity zooms to the session "tssmp1001m000" (zoom code 8: the zoom's value
# goes into the next input of the field).
format plain
size 6 40
geometry 0 2 2
form fattr.descr$="Items"
text 1 1 0 "Code"
text 1 2 0 "Quantity"
field 1 10 fattr.currfld$="sasmp100.code" type.letter="s" attr.digv=6 attr.echo=1 attr.inpfld=1 attr.mandatory=1
field 2 10 fattr.currfld$="sasmp100.qty" type.letter="l" attr.digv=4 attr.echo=1 attr.inpfld=1 attr.zoomcode=8 attr.zoomsession$="tssmp1001m000"
