#!/usr/bin/env python3
"""An independent reading of the atmosphere layer's sky: a brute-force spectral Monte Carlo path
tracer of the same atmosphere, written here on its own in numpy from the published constants
(Bruneton's 2017 Earth atmosphere; ozone cross-sections of Serdyuchenko et al. 2014; the Sun a
5,778 K black body scaled to 1,361 W/m^2; the CIE 1931 observer in the fit of Wyman, Sloan and
Shirley 2013, here every 10 nm from 380 to 780 nm). Nothing of orvelgen's own code is used.

The tracer follows paths backwards from the eye: free flights are drawn from one wavelength of
the path picked at random and weighted for every wavelength by the balance heuristic over all of
them (one-sample spectral MIS), each piece of a ray holding the densities of its midpoint. Along
every ray of a path the Sun's light scattered once is integrated by jittered points (each seeing
the Sun through the air, or the planet's shadow), so lit air far along a ray counts even deep in
twilight where few free flights end there; at the Lambertian ground it adds the Sun's reflected
light; next directions are drawn from the phase, uniformly, and about the Sun, weighted by the
mixture's density; it bounces until the light left is negligible. Sky radiance excludes the
Sun's disc. The zenith optical depth of its air at 550 nm is 0.14194 (published: 0.14195).

  atmosphere_reference.py make PATHS FIXTURE [below]   writes the reference with PATHS paths a
        direction with the Sun up and four times as many below (below: only those rows)
  atmosphere_reference.py rows PATHS SEED SUN,VIEW,AZIMUTH ...
        traces only the rows given (degrees, as in the fixture) with PATHS paths each from the
        random seed SEED and prints them as fixture lines, so that single rows can be traced
        again with more paths where twilight leaves them noisy
  atmosphere_reference.py check ORVELGEN FIXTURE WORKDIR [PATHS]
        renders the sky with the binary and compares it with the fixture (luminance within 5 %
        with the Sun 5 degrees or more up, 10 % at 0, 15 % below; chromaticity within 0.01 up,
        0.02 below; a row whose own standard error is above 3 % gets twice that error on top),
        then re-runs the tracer with a few paths and checks that it agrees with the fixture
        within its own statistical error.
"""
import math
import os
import subprocess
import sys

import numpy as np

R = 6360e3
RT = 6420e3
HR = 8000.0
HM = 1200.0
MIE_SCA = 3.996e-6
MIE_EXT = 4.440e-6
G = 0.8
ALBEDO = 0.1
OZONE_XS = [  # m^2, from 360 nm every 10 nm
    1.18e-27, 2.182e-28, 2.818e-28, 6.636e-28, 1.527e-27, 2.763e-27, 5.52e-27, 8.451e-27,
    1.582e-26, 2.316e-26, 3.669e-26, 4.924e-26, 7.752e-26, 9.016e-26, 1.48e-25, 1.602e-25,
    2.139e-25, 2.755e-25, 3.091e-25, 3.5e-25, 4.266e-25, 4.672e-25, 4.398e-25, 4.701e-25,
    5.019e-25, 4.305e-25, 3.74e-25, 3.215e-25, 2.662e-25, 2.238e-25, 1.852e-25, 1.473e-25,
    1.209e-25, 9.423e-26, 7.455e-26, 6.566e-26, 5.105e-26, 4.15e-26, 4.228e-26, 3.237e-26,
    2.451e-26, 2.801e-26, 2.534e-26, 1.624e-26, 1.465e-26, 2.078e-26, 1.383e-26, 7.105e-27]
OZONE_PEAK = 300 * 2.687e20 / 15000

LAM = np.arange(380.0, 781.0, 10.0)  # nm
NL = len(LAM)
BETA_R = 1.24062e-6 / (LAM / 1000) ** 4
BETA_O = np.array([OZONE_XS[int(round((l - 360) / 10))] for l in LAM]) * OZONE_PEAK
# Coefficient rows: Rayleigh, Mie, ozone columns -> extinction and scattering per wavelength.
K_EXT = np.stack([BETA_R, np.full(NL, MIE_EXT), BETA_O])
K_SCA = np.stack([BETA_R, np.full(NL, MIE_SCA), np.zeros(NL)])


def solar():
    h, c, k, sigma, t = 6.62607015e-34, 2.99792458e8, 1.380649e-23, 5.670374419e-8, 5778.0
    l = LAM * 1e-9
    b = 2 * h * c * c / l ** 5 / (np.exp(h * c / (l * k * t)) - 1)
    return 1361 * math.pi * b / (sigma * t ** 4) * 1e-9  # W / (m^2 nm)


SUN = solar()


def cmf():
    def g(x, mu, s1, s2):
        t = (x - mu) / np.where(x < mu, s1, s2)
        return np.exp(-0.5 * t * t)
    x = 1.056 * g(LAM, 599.8, 37.9, 31.0) + 0.362 * g(LAM, 442.0, 16.0, 26.7) - 0.065 * g(
        LAM, 501.1, 20.4, 26.2)
    y = 0.821 * g(LAM, 568.8, 46.9, 40.5) + 0.286 * g(LAM, 530.9, 16.3, 31.1)
    z = 1.217 * g(LAM, 437.0, 11.8, 36.0) + 0.681 * g(LAM, 459.0, 26.0, 13.8)
    w = np.full(NL, 10.0)
    w[0] = w[-1] = 5.0
    return np.stack([x, y, z]) * w * 683


CMF = cmf()


def densities(h):
    h = np.maximum(h, 0)
    return np.stack([np.exp(-h / HR), np.exp(-h / HM),
                     np.maximum(0, 1 - np.abs(h - 25000) / 15000)], axis=-1)


def ray_end(p, d):
    """Distance to where the ray leaves the air, and whether it ends on the ground."""
    r2 = (p * p).sum(1)
    b = (p * d).sum(1)
    dg = b * b - r2 + R * R
    ground = (b < 0) & (dg >= 0)
    tg = -b - np.sqrt(np.maximum(dg, 0))
    tt = -b + np.sqrt(np.maximum(b * b - r2 + RT * RT, 0))
    return np.where(ground, np.maximum(tg, 0), np.maximum(tt, 0)), ground


def pieces(p, d, tend, m):
    """Piece boundaries (n, m+1) crowded around the ray's lowest point, and each piece's column
    densities per metre (n, m, 3) at its midpoint."""
    a = np.clip(-(p * d).sum(1), 0, tend)[:, None]
    u = np.linspace(0, 1, m // 2 + 1)[None, :]
    left = a * (1 - (1 - u) ** 2)
    right = a + (tend[:, None] - a) * u ** 2
    t = np.concatenate([left, right[:, 1:]], axis=1)
    mid = 0.5 * (t[:, 1:] + t[:, :-1])
    x = p[:, None, :] + mid[..., None] * d[:, None, :]
    h = np.sqrt((x * x).sum(-1)) - R
    return t, densities(h)


def sun_transmittance(x, s):
    """exp(-tau) per wavelength from points x towards the Sun s; zero through the planet."""
    tend, ground = ray_end(x, s)
    t, rho = pieces(x, s, tend, SUN_PIECES)
    cols = (rho * np.diff(t)[..., None]).sum(1)
    tr = np.exp(-cols @ K_EXT)
    tr[ground] = 0
    return tr


def phase_r(nu):
    return 3 / (16 * math.pi) * (1 + nu * nu)


def phase_m(nu):
    d = 1 + G * G - 2 * G * nu
    return 3 / (8 * math.pi) * (1 - G * G) * (1 + nu * nu) / ((2 + G * G) * d * np.sqrt(d))


GS = 0.7  # the lobe around the Sun that next directions are also drawn from


def hg(nu, g):
    return (1 - g * g) / (4 * math.pi * (1 + g * g - 2 * g * nu) ** 1.5)


def sample_hg(g, r1):
    sq = (1 - g * g) / (1 - g + 2 * g * r1)
    return (1 + g * g - sq * sq) / (2 * g)


def q_pdf(nu, nu_sun):
    """The sampling density of the next direction: a third uniform, a third Henyey-Greenstein
    about the way the light went on, a third Henyey-Greenstein about the Sun (in twilight the
    bright air lies towards the Sun, which the other two seldom find)."""
    return (1 / (4 * math.pi) + hg(nu, G) + hg(nu_sun, GS)) / 3


def basis(d):
    a = np.where(np.abs(d[:, :1]) < 0.9, np.array([[1.0, 0, 0]]), np.array([[0, 1.0, 0]]))
    u = np.cross(d, a)
    u /= np.linalg.norm(u, axis=1, keepdims=True)
    return u, np.cross(d, u)


FLIGHT_PIECES = 128
SUN_PIECES = 96
NEE_POINTS = 16


def sun_along(p, d, s, tend, t, rho, col_before, rng):
    """The Sun's light scattered once towards -d along each ray piece [0, tend], per wavelength:
    one jittered point in each of NEE_POINTS stretches of the ray (stretches crowded like the
    flight pieces), each worth its stretch's length. Every point sees the Sun through the air
    (zero in the planet's shadow), so lit air far along a ray counts even where few free flights
    end, as in deep twilight."""
    n = len(p)
    tb, _ = pieces(p, d, tend, NEE_POINTS)
    lengths = np.diff(tb)
    tq = tb[:, :-1] + rng.random(lengths.shape) * lengths
    # The column from the ray's start to each point, through the flight pieces.
    k = np.clip((t[:, None, 1:] <= tq[:, :, None]).sum(-1), 0, t.shape[1] - 2)
    rows = np.arange(n)[:, None]
    cols = col_before[rows, k] + rho[rows, k] * (tq - t[rows, k])[..., None]
    x = p[:, None, :] + tq[..., None] * d[:, None, :]
    h = np.sqrt((x * x).sum(-1)) - R
    dens = densities(h)  # (n, K, 3)
    nu = (d * s).sum(1)[:, None, None]
    scatter = (BETA_R * dens[..., 0:1] * phase_r(nu) + MIE_SCA * dens[..., 1:2] * phase_m(nu))
    sun_tr = sun_transmittance(x.reshape(-1, 3), np.repeat(s, NEE_POINTS, 0)).reshape(
        n, NEE_POINTS, NL)
    f = np.exp(-cols @ K_EXT) * scatter * sun_tr * lengths[..., None]
    return SUN * f.sum(1)


def trace(origins, dirs, suns, rng, max_bounces=200):
    """Radiance (n, wavelengths) seen along each path's first ray, the Sun's disc excluded.

    Along every ray of a path the Sun's light scattered once is added by sun_along; the path then
    goes on by a free flight to a collision, which carries only the light scattered more than
    once more (so nothing is counted twice), or to the ground, which adds the Sun's light it
    reflects."""
    n = len(origins)
    radiance = np.zeros((n, NL))
    idx = np.arange(n)
    p, d, s = origins.copy(), dirs.copy(), suns.copy()
    w = np.ones((n, NL))
    for _ in range(max_bounces):
        if len(idx) == 0:
            break
        tend, ground = ray_end(p, d)
        t, rho = pieces(p, d, tend, FLIGHT_PIECES)
        dt = np.diff(t)
        col_before = np.concatenate([np.zeros((len(idx), 1, 3)),
                                     np.cumsum(rho * dt[..., None], 1)], 1)
        radiance[idx] += w * sun_along(p, d, s, tend, t, rho, col_before, rng)
        hero = rng.integers(0, NL, len(idx))
        sig_h = (rho * K_EXT[:, hero].T[:, None, :]).sum(-1)  # (n, m)
        cum_h = np.concatenate([np.zeros((len(idx), 1)), np.cumsum(sig_h * dt, 1)], 1)
        # A ray that leaves through the top is made to scatter (its escape carries no light) and
        # its weight takes the chance that it would have; one that ends on the ground may reach it.
        forced = ~ground
        reach_h = -np.expm1(-cum_h[:, -1])
        u = rng.random(len(idx))
        target = np.where(forced, -np.log1p(-u * reach_h), -np.log1p(-u))
        hit = forced | (target < cum_h[:, -1])
        k = np.clip((cum_h[:, 1:] <= target[:, None]).sum(1), 0, dt.shape[1] - 1)
        rows = np.arange(len(idx))
        sk = np.maximum(sig_h[rows, k], 1e-30)
        tin = np.clip((target - cum_h[rows, k]) / sk, 0, dt[rows, k])
        cols_hit = col_before[rows, k] + rho[rows, k] * tin[:, None]
        tau_hit = cols_hit @ K_EXT
        sig_t = rho[rows, k] @ K_EXT
        sig_s = rho[rows, k] @ K_SCA
        tau_end = col_before[:, -1] @ K_EXT
        # Collisions: every wavelength's weight by the balance heuristic.
        reach = np.where(forced[:, None], -np.expm1(-tau_end), 1.0)
        pdf_c = (sig_t * np.exp(-tau_hit) / np.maximum(reach, 1e-300)).mean(1, keepdims=True)
        f_c = sig_s * np.exp(-tau_hit)
        pdf_e = np.exp(-tau_end).mean(1, keepdims=True)
        f_e = np.exp(-tau_end)
        w = w * np.where(hit[:, None], f_c / pdf_c, f_e / pdf_e)
        x = p + np.where(hit, t[rows, k] + tin, tend)[:, None] * d

        new_d = np.zeros_like(d)
        alive = np.zeros(len(idx), bool)
        # Scattering in the air: only the direction of the next ray is drawn here.
        a = np.nonzero(hit)[0]
        if len(a):
            da = d[a]
            rr, rm = rho[a, k[a], 0:1], rho[a, k[a], 1:2]
            ss = BETA_R * rr + MIE_SCA * rm
            m = len(a)
            pick = rng.integers(0, 3, m)
            r1, r2 = rng.random(m), rng.random(m)
            ct = np.clip(np.select([pick == 0, pick == 1],
                                   [1 - 2 * r1, sample_hg(G, r1)], sample_hg(GS, r1)), -1, 1)
            st = np.sqrt(1 - ct * ct)
            ph2 = 2 * math.pi * r2
            axis = np.where((pick == 2)[:, None], s[a], da)
            u, v = basis(axis)
            nd = ct[:, None] * axis + (st * np.cos(ph2))[:, None] * u + \
                (st * np.sin(ph2))[:, None] * v
            nu2 = (nd * da).sum(1, keepdims=True)
            nu_sun = (nd * s[a]).sum(1, keepdims=True)
            ph_new = (BETA_R * rr * phase_r(nu2) + MIE_SCA * rm * phase_m(nu2)) / ss
            w[a] *= ph_new / q_pdf(nu2, nu_sun)
            new_d[a] = nd
            alive[a] = True
        # The Lambertian ground.
        gnd = np.nonzero(~hit & ground)[0]
        if len(gnd):
            xg = x[gnd]
            nrm = xg / np.linalg.norm(xg, axis=1, keepdims=True)
            xg = nrm * (R + 0.01)
            x[gnd] = xg
            cos_s = np.maximum((nrm * s[gnd]).sum(1, keepdims=True), 0)
            radiance[idx[gnd]] += w[gnd] * SUN * sun_transmittance(xg, s[gnd]) * cos_s * \
                ALBEDO / math.pi
            m = len(gnd)
            r1, r2 = rng.random(m), rng.random(m)
            ct, st = np.sqrt(1 - r1), np.sqrt(r1)
            u, v = basis(nrm)
            new_d[gnd] = ct[:, None] * nrm + (st * np.cos(2 * math.pi * r2))[:, None] * u + \
                (st * np.sin(2 * math.pi * r2))[:, None] * v
            w[gnd] *= ALBEDO
            alive[gnd] = True
        # Russian roulette keeps the estimate unbiased while faint paths stop.
        q = np.clip(w.max(1) / 0.05, 0.02, 1)
        survive = rng.random(len(idx)) < q
        w /= q[:, None]
        alive &= survive
        keep = np.nonzero(alive)[0]
        idx, p, d, s, w = idx[keep], x[keep], new_d[keep], s[keep], w[keep]
    return radiance


ELEVATIONS = [90, 30, 5, 0, -4, -8]
UNRESOLVED = 0.15  # the relative standard error above which a reference value is not used
RESOLVED = 0.03  # up to this relative standard error a row is held to the bounds as they stand


def view_directions(sun_el):
    """(elevation, azimuth from the Sun) in degrees, on the 5-degree grid of the check render."""
    alm = sun_el if 5 <= sun_el < 90 else 10
    dirs = [(90, 0), (0, 0), (0, 90), (0, 180), (5, 0), (5, 180), (45, 0), (45, 90), (45, 180)]
    dirs += [(alm, 30), (alm, 60), (alm, 90), (alm, 135), (alm, 180)]
    return dirs


def all_directions():
    return [(e, a, b) for e in ELEVATIONS for a, b in view_directions(e)]


def reference(paths, seed, rows=None):
    """Mean XYZ (cd/m^2) and its standard error per direction."""
    rng = np.random.default_rng(seed)
    rows = rows or all_directions()
    origins, dirs, suns = [], [], []
    for e, a, b in rows:
        er, ar, br = map(math.radians, (e, a, b))
        o = np.array([0, 0, R])
        dv = np.array([math.cos(ar) * math.cos(br), math.cos(ar) * math.sin(br), math.sin(ar)])
        sv = np.array([math.cos(er), 0, math.sin(er)])
        origins.append(np.repeat(o[None], paths, 0))
        dirs.append(np.repeat(dv[None], paths, 0))
        suns.append(np.repeat(sv[None], paths, 0))
    origins, dirs, suns = map(np.concatenate, (origins, dirs, suns))
    out = np.zeros((len(origins), NL))
    chunk = 2000
    for i in range(0, len(origins), chunk):
        out[i:i + chunk] = trace(origins[i:i + chunk], dirs[i:i + chunk], suns[i:i + chunk], rng)
    xyz = out @ CMF.T  # (paths, 3)
    xyz = xyz.reshape(len(rows), paths, 3)
    return rows, xyz.mean(1), xyz.std(1) / math.sqrt(paths)


def make(paths, fixture, only_below=False):
    """Writes the reference: PATHS paths a direction with the Sun up, four times as many below
    the horizon, where fewer paths find lit air. With only_below the rows with the Sun up are
    kept from the fixture as it is and only the others are traced again."""
    up = [row for row in all_directions() if row[0] >= 0]
    down = [row for row in all_directions() if row[0] < 0]
    lines = []
    if only_below:
        with open(fixture) as f:
            old = [line for line in f if not line.startswith("#") and line.strip()]
        lines = [line for line in old if float(line.split()[0]) >= 0]
        header = "rows with the Sun up kept from before, rows below traced with %d paths" % (
            4 * paths)
    else:
        rows, mean, err = reference(paths, 29, up)
        lines = [row_line(r, m, s) for r, m, s in zip(rows, mean, err)]
        header = "%d paths a direction with the Sun up, %d below" % (paths, 4 * paths)
    rows, mean, err = reference(4 * paths, 30, down)
    lines += [row_line(r, m, s) for r, m, s in zip(rows, mean, err)]
    with open(fixture, "w") as f:
        f.write("# Sky radiance of the standard atmosphere (ground albedo 0.1) by "
                "atmosphere_reference.py make: %s\n" % header)
        f.write("# sun_elevation view_elevation azimuth_from_sun X Y Z (cd/m2) "
                "standard_error_of_Y\n")
        f.writelines(lines)


def row_line(row, m, s):
    e, a, b = row
    return "%g %g %g %.6e %.6e %.6e %.3e\n" % (e, a, b, m[0], m[1], m[2], s[1])


def read_fixture(path):
    out = {}
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            v = line.split()
            out[tuple(float(x) for x in v[:3])] = np.array([float(x) for x in v[3:7]])
    return out


def render(binary, folder, sun_el):
    """The layer's sky on a 5-degree grid, as XYZ in cd/m^2 per (elevation, azimuth)."""
    text = ("[project]\noutput=grid\nthreads=2\n\n[grid]\ntype=sphere_map\nsphere_width=73\n"
            "height=37\nhdr=1\noutput_image_format=pfm\nlayers=sky\n\n"
            "[sky]\ntype=atmosphere\npitch=%g\nscale=1\nsun=0\n" % sun_el)
    with open(os.path.join(folder, "sky.ini"), "w") as f:
        f.write(text)
    result = subprocess.run([binary, "sky.ini"], cwd=folder, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("orvelgen failed:\n" + result.stdout[-3000:] + result.stderr)
    with open(os.path.join(folder, "grid.pfm"), "rb") as f:
        assert f.readline().strip() in (b"PF",)
        w, h = map(int, f.readline().split())
        scale = float(f.readline())
        data = np.frombuffer(f.read(), dtype="<f4" if scale < 0 else ">f4").reshape(h, w, 3)
    data = data[::-1]  # PFM rows run bottom to top
    # The sRGB standard's matrix from linear sRGB to XYZ; the layer's unit is kcd/m^2.
    m = np.array([[0.4124, 0.3576, 0.1805], [0.2126, 0.7152, 0.0722], [0.0193, 0.1192, 0.9505]])
    grid = {}
    for e in range(-90, 91, 5):
        for a in range(0, 181, 5):
            y = int(round((90 - e) / 5))
            x = 36 + a // 5  # yaw grows to the right; the sky is symmetric about the Sun's plane
            grid[(e, a)] = m @ data[y, x].astype(float) * 1000
            if a:
                grid[(e, -a)] = m @ data[y, 36 - a // 5].astype(float) * 1000
    return grid


def chroma(xyz):
    s = xyz.sum()
    return xyz[0] / s, xyz[1] / s


def same_at_every_thread_count(binary, folder):
    text = ("[project]\noutput=grid\nthreads=%d\n\n[grid]\ntype=sphere_map\nsphere_width=96\n"
            "height=48\nhdr=1\noutput_image_format=pfm\nlayers=sky\n\n"
            "[sky]\ntype=atmosphere\npitch=-3\nyaw=20\naltitude=3000\n")
    pictures = []
    for threads in (1, 2, 3, 8):
        with open(os.path.join(folder, "sky.ini"), "w") as f:
            f.write(text % threads)
        subprocess.run([binary, "sky.ini"], cwd=folder, check=True, capture_output=True)
        with open(os.path.join(folder, "grid.pfm"), "rb") as f:
            pictures.append(f.read())
    return all(p == pictures[0] for p in pictures)


def check(binary, fixture, folder, quick_paths):
    os.makedirs(folder, exist_ok=True)
    ref = read_fixture(fixture)
    failures = []
    if not same_at_every_thread_count(binary, folder):
        failures.append("the sky differs between thread counts")
    worst = {}
    for e in ELEVATIONS:
        grid = render(binary, folder, e)
        lum_tol = 0.05 if e >= 5 else 0.10 if e == 0 else 0.15
        chr_tol = 0.01 if e >= 0 else 0.02
        for a, b in view_directions(e):
            r = ref[(e, a, b)]
            ours = grid[(a, b)]
            if r[3] > UNRESOLVED * r[1]:
                # Deep in twilight few paths of the tracer find sunlit air: where its own
                # standard error is this large the reference says nothing, and is not used.
                print("sun %5g view %3g,%4g  Y ref %.4g +- %.0f %% (not resolved) ours %.4g" %
                      (e, a, b, r[1], 100 * r[3] / r[1], ours[1]))
                continue
            # Symmetry about the Sun's vertical plane.
            mirror = grid[(a, -b)] if b else ours
            if not np.allclose(ours, mirror, rtol=1e-6, atol=1e-12):
                failures.append("sun %g view (%g, %g): not symmetric" % (e, a, b))
            dl = ours[1] / r[1] - 1
            # The noise of a row traced with too few paths widens its bound a little.
            noise = r[3] / r[1] if r[3] > RESOLVED * r[1] else 0.0
            tol = lum_tol + 2 * noise
            dx, dy = (np.array(chroma(ours)) - np.array(chroma(r[:3])))
            lum, col = worst.get(e, ((0, 0, ""), 0))
            worst[e] = (max(lum, (abs(dl), r[3] / r[1], "%g,%g" % (a, b))),
                        max(col, abs(dx), abs(dy)))
            print("sun %5g view %3g,%4g  Y ref %.4g ours %.4g (%+.1f %%)  xy ref %.4f %.4f ours "
                  "%.4f %.4f" % (e, a, b, r[1], ours[1], 100 * dl, *chroma(r[:3]),
                                 *chroma(ours)))
            if abs(dl) > tol:
                failures.append("sun %g view (%g, %g): luminance %+.1f %% (bound %.1f %%)" %
                                (e, a, b, 100 * dl, 100 * tol))
            # Its noise moves the chromaticity too, by about 0.4 of its relative error.
            if max(abs(dx), abs(dy)) > chr_tol + 0.8 * noise:
                failures.append("sun %g view (%g, %g): chromaticity off by %.4f, %.4f" %
                                (e, a, b, dx, dy))
    for e in ELEVATIONS:
        if e in worst:
            (dl, err, where), col = worst[e]
            print("sun %g: largest luminance deviation %.1f %% (view %s, the reference's own "
                  "error %.1f %%), chromaticity %.4f" % (e, 100 * dl, where, 100 * err, col))
    # The fixture is what a tracer of this file makes: a quick independent run agrees with it.
    if quick_paths > 0:
        # With the sun up every path finds light: a few hundred paths on one elevation suffice.
        rows, mean, err = reference(quick_paths, 7,
                                    [row for row in all_directions() if row[0] == 30])
        for (e, a, b), m, s in zip(rows, mean, err):
            r = ref[(e, a, b)]
            if abs(m[1] - r[1]) > 5 * math.hypot(s[1], r[3]) + 1e-9 * r[1]:
                failures.append("quick tracer run disagrees with the fixture at sun %g view "
                                "(%g, %g): %.4g against %.4g +- %.2g" % (e, a, b, m[1], r[1], s[1]))
    if failures:
        sys.exit("\n".join(failures))
    print("atmosphere reference: all directions within bounds")


if __name__ == "__main__":
    if len(sys.argv) >= 5 and sys.argv[1] == "rows":
        rows = [tuple(float(x) for x in arg.split(",")) for arg in sys.argv[4:]]
        rows, mean, err = reference(int(sys.argv[2]), int(sys.argv[3]), rows)
        sys.stdout.writelines(row_line(r, m, s) for r, m, s in zip(rows, mean, err))
    elif len(sys.argv) >= 4 and sys.argv[1] == "make":
        make(int(sys.argv[2]), sys.argv[3], len(sys.argv) > 4 and sys.argv[4] == "below")
    elif len(sys.argv) >= 5 and sys.argv[1] == "check":
        check(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]) if len(sys.argv) > 5 else 0)
    else:
        sys.exit(__doc__)
