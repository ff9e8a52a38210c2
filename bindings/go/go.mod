module example.com/synods

go 1.19
