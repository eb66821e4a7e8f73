# Best cut found over time by the search, one step line per run of search_trace.py's data file
# (blocks separated by two blank lines, each headed by its title line).
# Variables: datafile, outfile.
set terminal pngcairo size 1000,600
set output outfile
set grid
set key outside right top font ",9"
set xlabel "seconds since the program started"
set ylabel "best cut / best known cut"
blocks = int(system(sprintf("grep -c ratio %s", datafile)))
plot for [i=0:blocks-1] datafile index i using 1:2 with steps lw 2 title columnheader(1), \
     1.0 notitle lc rgb "black" dt 2
