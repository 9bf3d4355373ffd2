package p

all if { every k, v in input { k != v } }
raw := `a\b` 
str := "q\u00e9\n"
t := trim_space(lower(concat(",", ["A", "B"])))
n := -1.5e3 + 2 / 4 % 3
r := regex.match("^a", "abc")
