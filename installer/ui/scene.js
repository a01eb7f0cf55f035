// The placeholder scene: a still backdrop on the page's canvas.
(function () {
  'use strict';
  function paint() {
    var canvas = document.getElementById('scene');
    if (!canvas || !canvas.getContext) return;
    var ctx = canvas.getContext('2d');
    canvas.width = canvas.clientWidth;
    canvas.height = canvas.clientHeight;
    var glow = ctx.createRadialGradient(canvas.width / 2, canvas.height / 2, 0,
                                        canvas.width / 2, canvas.height / 2, canvas.width / 2);
    glow.addColorStop(0, 'rgba(60, 90, 200, 0.18)');
    glow.addColorStop(1, 'rgba(5, 6, 10, 0)');
    ctx.fillStyle = glow;
    ctx.fillRect(0, 0, canvas.width, canvas.height);
  }
  window.addEventListener('DOMContentLoaded', paint);
  window.addEventListener('resize', paint);
})();
