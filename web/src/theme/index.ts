import './fonts.css';
import './tokens.css';
import './base.css';

export * from './appearance';
