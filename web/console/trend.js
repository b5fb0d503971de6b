// The trend plot: the chosen numeric objects over the last minutes, each in its own strip with
// its own scale, since a load in hundredths and a memory size in KiB share no axis.

import { axisLabel } from './units.js';

const Colours = ['#1f6fb2', '#c0392b', '#2e8b57', '#8e44ad', '#d35400', '#16a085'];

export class Trend {
  constructor(canvas, legend, pointsLabel) {
    this.canvas = canvas;
    this.legend = legend;
    this.pointsLabel = pointsLabel;
    this.series = new Map();
    this.windowMs = 5 * 60 * 1000;
  }

  has(key) {
    return this.series.has(key);
  }

  // unit is the directory entry's: the strip's scale is labelled in it.
  add(key, label, unit) {
    const colour = Colours[this.series.size % Colours.length];
    this.series.set(key, { label, unit, colour, points: [], shown: null });
    this.render();
  }

  remove(key) {
    this.series.delete(key);
    this.render();
  }

  clear() {
    this.series.clear();
    this.render();
  }

  setWindow(minutes) {
    this.windowMs = minutes * 60 * 1000;
    this.render();
  }

  // value is what the strip plots, shown the value as the rest of the console shows it.
  record(key, time, value, shown) {
    const series = this.series.get(key);
    if (series !== undefined && value !== null && Number.isFinite(value)) {
      series.points.push({ time, value });
      series.shown = shown;
    }
  }

  // Drops what fell out of the window and draws the rest.
  render(now = Date.now()) {
    const windowStart = now - this.windowMs;
    let total = 0;
    let first = now;
    for (const series of this.series.values()) {
      series.points = series.points.filter((point) => point.time >= windowStart);
      total += series.points.length;
      first = Math.min(first, series.points[0]?.time ?? now);
    }
    this.pointsLabel.textContent = `${total} points`;
    this.canvas.dataset.points = String(total);
    // Until the window is full, the time axis spans what has been recorded.
    this.drawStrips(Math.min(first, now - 10000), now);
    this.renderLegend();
  }

  drawStrips(start, now) {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(200, this.canvas.clientWidth);
    const stripHeight = 80;
    const height = Math.max(1, this.series.size) * stripHeight;
    this.canvas.width = width * ratio;
    this.canvas.height = height * ratio;
    this.canvas.style.height = `${height}px`;
    const context = this.canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, width, height);
    context.font = '11px system-ui, sans-serif';
    if (this.series.size === 0) {
      context.fillStyle = '#777';
      context.fillText('No object chosen', 12, stripHeight / 2);
      return;
    }
    const left = 80;
    const x = (time) => left + ((time - start) / (now - start)) * (width - left - 8);
    [...this.series.values()].forEach((series, i) => {
      const top = i * stripHeight + 6;
      const bottom = (i + 1) * stripHeight - 14;
      this.drawStrip(context, series, { x, top, bottom, left, width });
    });
    context.fillStyle = '#555';
    context.fillText(`−${Math.round((now - start) / 1000)} s`, left, height - 2);
    context.fillText('now', width - 30, height - 2);
  }

  drawStrip(context, series, { x, top, bottom, left, width }) {
    context.strokeStyle = '#ddd';
    context.strokeRect(left, top, width - left - 8, bottom - top);
    const values = series.points.map((point) => point.value);
    if (values.length === 0) {
      return;
    }
    let low = Math.min(...values);
    let high = Math.max(...values);
    if (low === high) {
      low -= 1;
      high += 1;
    }
    const y = (value) => bottom - ((value - low) / (high - low)) * (bottom - top);
    context.fillStyle = '#555';
    context.fillText(axisLabel(high, series.unit), 4, top + 10);
    context.fillText(axisLabel(low, series.unit), 4, bottom);
    context.strokeStyle = series.colour;
    context.lineWidth = 1.5;
    context.beginPath();
    series.points.forEach((point, j) => {
      const method = j === 0 ? 'moveTo' : 'lineTo';
      context[method](x(point.time), y(point.value));
    });
    context.stroke();
    if (series.points.length === 1) {
      context.fillStyle = series.colour;
      context.fillRect(x(series.points[0].time) - 2, y(series.points[0].value) - 2, 4, 4);
    }
  }

  renderLegend() {
    this.legend.replaceChildren(
      ...[...this.series.values()].map((series) => {
        const item = document.createElement('li');
        const swatch = document.createElement('span');
        swatch.className = 'swatch';
        swatch.style.backgroundColor = series.colour;
        const last = series.points.at(-1);
        item.append(swatch, `${series.label}: ${last ? series.shown : '–'}`);
        return item;
      }),
    );
  }
}

