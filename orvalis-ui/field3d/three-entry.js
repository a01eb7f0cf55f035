// The 3-D library as a classic script: the whole three.js namespace on the
// global `THREE`, for the field engine bundle that follows it.
import * as THREE from 'three';

globalThis.THREE = THREE;
