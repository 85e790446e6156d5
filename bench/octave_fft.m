# The work of fft_bench done by GNU Octave on host arrays: one line per
# transform, "name<TAB>median ms", named as fft_bench names its lines.
# Arguments: repetitions, threads (Octave's FFTW gets that many).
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
if numel(args) >= 2
  try
    fftw("threads", str2double(args{2}));
  catch
  end
end
rand("seed", 1);
v = complex(rand(2^20, 1), rand(2^20, 1));
Z = complex(rand(1024), rand(1024));
C = complex(rand(128, 128, 128), rand(128, 128, 128));
R = rand(1024);
printf("gpuFFT complex 2^20\t%.3f\n", median_ms(@() fft(v), reps));
printf("gpuFFT complex 1024x1024\t%.3f\n", median_ms(@() fft2(Z), reps));
printf("gpuFFT complex 128x128x128\t%.3f\n", median_ms(@() fftn(C), reps));
printf("gpuFFT real 1024x1024\t%.3f\n", median_ms(@() fft2(R), reps));
