# Cut ratio to the best known cut and median wall time per instance, from bench_report.py's plot.dat.
set terminal pngcairo size 1000,700
set output outfile
set multiplot layout 2,1
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set xtics rotate by -30
set grid ytics
set ylabel "cut / best known (mean over seeds)"
set yrange [0.95:*]
plot datafile using 3:xtic(2) title "eps 0.04", '' using 4 title "eps 0.20", 1.0 notitle lc rgb "black"
set ylabel "median wall time [s]"
set yrange [0:*]
plot datafile using 5:xtic(2) title "wall time" lc rgb "#4060a0"
unset multiplot
