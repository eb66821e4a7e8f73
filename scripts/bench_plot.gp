# Cut ratio per instance (median over seeds, error bar from the best to the worst seed) with one
# bar series per epsilon run, and the median wall time, from bench_report.py's plot.dat.
# Ratios are to the best known cut, or to the best seed for generated inputs.
# Variables: datafile, outfile, epsilons (the epsilons of plot.dat's column blocks, in order).
set terminal pngcairo size 1200,760
set output outfile
set multiplot layout 2,1
set style data histograms
set style histogram errorbars gap 1 lw 1
set style fill solid 0.8 border -1
set xtics rotate by -30 font ",9"
set grid ytics
set key top left
set ylabel "cut / best, median of seeds"
set title "error bars: best to worst seed" font ",10"
n = words(epsilons)
# Autoscaling sees the bars only; the range has to hold the worst seed too.
ymax = 1.0
do for [i=1:n] { stats datafile using 3*i+2 nooutput; ymax = STATS_max > ymax ? STATS_max : ymax }
set yrange [0.95:ymax + 0.01]
plot for [i=1:n] datafile using 3*i:3*i+1:3*i+2:xtic(2) title "eps ".word(epsilons, i), \
     1.0 notitle lc rgb "black"
set ylabel "median wall time [s]"
set yrange [0:*]
set style histogram clustered gap 1
unset title
plot datafile using 3*n+3:xtic(2) title "wall time" lc rgb "#4060a0"
unset multiplot
