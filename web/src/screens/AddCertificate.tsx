import { Fragment } from "react";
import { dnsResultClass, dnsResultParts, ipSeparator } from "../dnsResult";
import { ServiceText } from "../ServiceText";
import type { AddTab, DnsCheckResult } from "../types";

interface AddCertificateProps {
  tab: AddTab;
  domain: string;
  certPem: string;
  keyPem: string;
  dnsResult: DnsCheckResult | null;
  busy: boolean;
  onTab(tab: AddTab): void;
  onDomainChange(value: string): void;
  onCertPemChange(value: string): void;
  onKeyPemChange(value: string): void;
  onDnsCheck(): void;
  onAutoIssue(): void;
  onUpload(): void;
}

function Tab({ id, current, label, onTab }: { id: AddTab; current: AddTab; label: string; onTab(tab: AddTab): void }) {
  return (
    <button type="button" className={id === current ? "tab active" : "tab"} onClick={() => onTab(id)}>
      {label}
    </button>
  );
}

interface PemInputProps {
  id: string;
  label: string;
  placeholder: string;
  value: string;
  onChange(value: string): void;
}

function PemInput({ id, label, placeholder, value, onChange }: PemInputProps) {
  return (
    <>
      <label htmlFor={id}>{label}</label>
      <textarea id={id} rows={6} placeholder={placeholder} value={value} onChange={(e) => onChange(e.target.value)} />
    </>
  );
}

/** Issuing by the service for a domain, or uploading a certificate and its key as PEM text. */
export function AddCertificate(props: AddCertificateProps) {
  const { busy, domain } = props;
  return (
    <div className="card">
      <h2>添加证书</h2>
      <div className="tab-bar">
        <Tab id="auto" current={props.tab} label="自动签发" onTab={props.onTab} />
        <Tab id="manual" current={props.tab} label="手动上传" onTab={props.onTab} />
      </div>
      <label htmlFor="add-domain">域名</label>
      <input
        id="add-domain"
        type="text"
        placeholder="www.example.com"
        value={domain}
        onChange={(e) => props.onDomainChange(e.target.value)}
      />
      {props.tab === "auto" ? (
        <>
          <button type="button" className="secondary" disabled={domain === "" || busy} onClick={props.onDnsCheck}>
            检查DNS
          </button>
          {props.dnsResult && <DnsResult result={props.dnsResult} />}
          {busy && <p className="loading-inline">正在向 Let's Encrypt 发起验证并签发证书，请稍候{"\u2026"}</p>}
          <button
            type="button"
            className={busy ? "primary loading-busy" : "primary"}
            disabled={domain === "" || busy}
            onClick={props.onAutoIssue}
          >
            {busy ? "签发中..." : "自动签发证书"}
          </button>
        </>
      ) : (
        <>
          <PemInput
            id="add-cert-pem"
            label="Certificate PEM"
            placeholder="-----BEGIN CERTIFICATE-----"
            value={props.certPem}
            onChange={props.onCertPemChange}
          />
          <PemInput
            id="add-key-pem"
            label="Private Key PEM"
            placeholder="-----BEGIN PRIVATE KEY-----"
            value={props.keyPem}
            onChange={props.onKeyPemChange}
          />
          <button
            type="button"
            className="primary"
            disabled={domain === "" || props.certPem === "" || props.keyPem === "" || busy}
            onClick={props.onUpload}
          >
            {busy ? "上传中..." : "上传证书"}
          </button>
        </>
      )}
    </div>
  );
}

function DnsResult({ result }: { result: DnsCheckResult }) {
  const [before, ips, after] = dnsResultParts(result);
  return (
    <div className={dnsResultClass(result)}>
      {before}
      {/* Each address in a direction of its own: an override in one must not reorder the list. */}
      {ips.map((ip, i) => (
        <Fragment key={i}>
          {i > 0 && ipSeparator}
          <ServiceText text={ip} />
        </Fragment>
      ))}
      {after}
    </div>
  );
}
