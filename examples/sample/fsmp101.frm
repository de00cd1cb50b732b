# The form of the zoom session "tssmp1001m000": a window over the item form.
format plain
size 3 24
geometry 0 5 5
form fattr.descr$="Pick"
text 0 0 0 "Quantity picked: 55"
