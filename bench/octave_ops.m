# The work of arith_bench done by GNU Octave on host matrices: one line per
# operation, "name<TAB>median ms", named as arith_bench names its lines.
1;
function t = median_ms(f, reps)
  f();
  times = zeros(1, reps);
  for r = 1:reps
    start = tic();
    f();
    times(r) = toc(start) * 1000;
  end
  t = median(times);
end

reps = 15;
args = argv();
if numel(args) >= 1
  reps = str2double(args{1});
end
rand("seed", 1);
A = rand(2000) - 0.5; B = rand(2000) - 0.5;
ZA = complex(rand(1000), rand(1000)); ZB = complex(rand(1000), rand(1000));
a = rand(10000, 1000); b = rand(10000, 1000);
ka = rand(100); kb = rand(30);
printf("gpuMult real 2000x2000\t%.3f\n", median_ms(@() A * B, reps));
printf("gpuMult complex 1000x1000\t%.3f\n", median_ms(@() ZA * ZB, reps));
printf("gpuAdd 1e7\t%.3f\n", median_ms(@() a + b, reps));
printf("gpuDotMult 1e7\t%.3f\n", median_ms(@() a .* b, reps));
printf("gpuSum 1e7\t%.3f\n", median_ms(@() sum(a(:)), reps));
printf("gpuMax 1e7\t%.3f\n", median_ms(@() max(a(:)), reps));
printf("gpuKronecker 100x100 by 30x30\t%.3f\n", median_ms(@() kron(ka, kb), reps));
